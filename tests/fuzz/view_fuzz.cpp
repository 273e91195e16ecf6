// libFuzzer target: arbitrary files through the viewer and the ANSI driver.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "viewcheck.h"

namespace {

std::string work_dir;

void removework() {
    // The error_code overload avoids throwing on failure; an exception leaving an atexit handler
    // would call std::terminate.
    std::error_code ec;
    std::filesystem::remove_all(work_dir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pebble-fuzz-XXXXXX").string();
    // mkdtemp fills in the X's in place, so work_dir is copied only afterwards.
    if (!::mkdtemp(tmpl.data())) std::abort();
    work_dir = tmpl;
    std::atexit(removework);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // False also covers a notes file that would not open; aborting makes libFuzzer report the
    // input.
    if (!viewcheck::run(data, size, work_dir)) std::abort();
    return 0;
}
