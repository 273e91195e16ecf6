// SDL2 for the window and the speaker, opened at run time. SDL's own header
// gives the types; the functions are pointers of the same names in
// namespace dos, so the backends call them as SDL_* unchanged. Private to
// window.cpp and speaker.cpp.
#pragma once

#include <SDL.h>

// Every SDL function the program calls; a call to one not listed here fails
// at link time, as nothing links SDL itself.
#define PEBBLE_SDL_FUNCTIONS(F) \
    F(SDL_CloseAudioDevice)     \
    F(SDL_CreateRGBSurfaceWithFormatFrom) \
    F(SDL_CreateRenderer)       \
    F(SDL_CreateTexture)        \
    F(SDL_CreateWindow)         \
    F(SDL_Delay)                \
    F(SDL_FreeSurface)          \
    F(SDL_DestroyRenderer)      \
    F(SDL_DestroyTexture)       \
    F(SDL_DestroyWindow)        \
    F(SDL_GetCurrentVideoDriver) \
    F(SDL_GetDisplayUsableBounds) \
    F(SDL_GetRendererOutputSize) \
    F(SDL_GetTicks64)           \
    F(SDL_GetWindowPosition)    \
    F(SDL_GetWindowSize)        \
    F(SDL_HideWindow)           \
    F(SDL_InitSubSystem)        \
    F(SDL_LockAudioDevice)      \
    F(SDL_OpenAudioDevice)      \
    F(SDL_PauseAudioDevice)     \
    F(SDL_PollEvent)            \
    F(SDL_Quit)                 \
    F(SDL_QuitSubSystem)        \
    F(SDL_RaiseWindow)          \
    F(SDL_RenderClear)          \
    F(SDL_RenderCopy)           \
    F(SDL_RenderPresent)        \
    F(SDL_SetHint)              \
    F(SDL_SetRenderDrawColor)   \
    F(SDL_SetWindowFullscreen)  \
    F(SDL_SetWindowIcon)        \
    F(SDL_SetWindowMinimumSize) \
    F(SDL_SetWindowSize)        \
    F(SDL_ShowCursor)           \
    F(SDL_ShowWindow)           \
    F(SDL_StartTextInput)       \
    F(SDL_UnlockAudioDevice)    \
    F(SDL_UpdateTexture)        \
    F(SDL_WasInit)

namespace dos {

#define PEBBLE_SDL_POINTER(name) extern decltype(&::name) name;
PEBBLE_SDL_FUNCTIONS(PEBBLE_SDL_POINTER)
#undef PEBBLE_SDL_POINTER

// Opens libSDL2-2.0.so.0 and resolves every function above, once. False
// when the host has no SDL2, or one too old for any of them: then none may
// be called.
bool loadsdl();

}  // namespace dos
