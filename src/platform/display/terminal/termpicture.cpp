/*
 * Each call of termpicture goes to one of two drawers, picked once in the constructor: the
 * libchafa state when the library loads, a blockpicture otherwise. fit sets the cell geometry from
 * which the canvas is built, so it comes before the first frame and again after a resize. A frame
 * in image mode converts the whole framebuffer and sends it all. In symbol mode the captions are
 * placed and masked out of a copy, the copy is drawn as rows, only changed rows are sent, and the
 * captions follow on top. indexpicture stands before all this: it reduces a true-colour picture to
 * the indexed framebuffer that frame reads.
 */
#include "platform/display/terminal/termpicture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/cp437.h"
#include "platform/display/terminal/blockpicture.h"
#include "platform/display/terminal/chafaapi.h"
#include "platform/display/terminal/termcaptions.h"
#include "platform/display/terminal/termscreen.h"

namespace dos {

// Owns the libchafa objects and may be built only after loadchafa has succeeded, since the
// constructor calls the library at once.
struct termpicture::state {
    state(bool truecolor, bool utf8) {
        // A frame is small and drawn on the program's own thread: libchafa's
        // worker threads, started and joined for each frame, would cost more
        // than they save.
        chafa_set_n_threads(1);
        gchar** envp = g_get_environ();
        info_ = chafa_term_db_detect(chafa_term_db_get_default(), envp);
        g_strfreev(envp);
        // The order is a preference: a terminal that knows several image protocols gets the first
        // one matched, and one that knows none keeps the default, symbols.
        if (chafa_term_info_have_seq(info_, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
            pixel_mode_ = CHAFA_PIXEL_MODE_KITTY;
        else if (chafa_term_info_have_seq(info_, CHAFA_TERM_SEQ_BEGIN_SIXELS))
            pixel_mode_ = CHAFA_PIXEL_MODE_SIXELS;
        else if (chafa_term_info_have_seq(info_, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE))
            pixel_mode_ = CHAFA_PIXEL_MODE_ITERM2;
        symbols_ = chafa_symbol_map_new();
        if (utf8) {
            chafa_symbol_map_add_by_tags(symbols_, static_cast<ChafaSymbolTags>(
                                                       CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER |
                                                       CHAFA_SYMBOL_TAG_SPACE));
            // Removal comes after the adding because a symbol can carry several tags. A glyph that
            // took two columns would push the rest of its row out of line.
            chafa_symbol_map_remove_by_tags(
                symbols_, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_AMBIGUOUS));
        } else {
            // Letters and digits among the symbols would be read as part of
            // the captions beside them.
            chafa_symbol_map_add_by_tags(
                symbols_, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_ASCII | CHAFA_SYMBOL_TAG_SPACE));
            chafa_symbol_map_remove_by_tags(symbols_, CHAFA_SYMBOL_TAG_ALNUM);
        }
        // Images get true colour whatever the truecolor flag says; the flag decides for symbols
        // only.
        canvas_mode_ = truecolor || pixel_mode_ != CHAFA_PIXEL_MODE_SYMBOLS ? CHAFA_CANVAS_MODE_TRUECOLOR
                                                                           : CHAFA_CANVAS_MODE_INDEXED_16;
        for (int i = 0; i < 16; ++i) {
            uint32_t c = vga_palette[i];
            // Swaps red and blue and sets alpha to full, so that in little-endian memory the bytes
            // run R, G, B, A: 0xAA5500 becomes 0xFF0055AA, stored as AA 55 00 FF.
            rgba_of_[i] = static_cast<uint32_t>(c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16 | 0xFF000000u;
        }
        // Sized for the full screen, which also holds the shrunk picture, as fit caps that at
        // GFX_W by GFX_H.
        rgba_.resize(static_cast<size_t>(GFX_W) * GFX_H);
    }

    ~state() {
        drop();
        chafa_symbol_map_unref(symbols_);
        chafa_term_info_unref(info_);
    }

    state(const state&) = delete;
    state& operator=(const state&) = delete;

    bool images() const { return pixel_mode_ != CHAFA_PIXEL_MODE_SYMBOLS; }

    // Drops the canvas, whose geometry is fixed when it is made; the next frame builds one to the
    // new size. cols and rows must not be 0 when the pixel sizes are given, as they divide them.
    void fit(int cols, int rows, int xpix, int ypix) {
        drop();
        cell_w_ = xpix > 0 ? xpix / cols : 0;
        cell_h_ = ypix > 0 ? ypix / rows : 0;
        // An unknown size, or fewer pixels than cells, gives 0 here. Both sides are then replaced
        // together, so the ratio never mixes a real measure with an assumed one.
        if (cell_w_ <= 0 || cell_h_ <= 0) {
            cell_w_ = 10;
            cell_h_ = 20;
        }
        w_ = cols;
        h_ = rows;
        // w_ and h_ go in as the space available and come out as the size that keeps the
        // proportions. A result of 64x24 cells in a terminal of 80x24 gives left_ 8 and top_ 0,
        // and 256x96 points for the symbols.
        chafa_calc_canvas_geometry(GFX_W, GFX_H, &w_, &h_, static_cast<float>(cell_w_) / static_cast<float>(cell_h_),
                                   TRUE, FALSE);
        left_ = (cols - w_) / 2;
        top_ = (rows - h_) / 2;
        small_w_ = std::min(GFX_W, w_ * 4);
        small_h_ = std::min(GFX_H, h_ * 4);
        shown_.clear();
    }

    void forget() { shown_.clear(); }

    cellarea area() const { return {left_, top_, w_, h_}; }

    void frame(const machine& m, std::string& out) {
        if (!canvas_) make();
        if (images()) {
            for (int y = 0; y < GFX_H; ++y)
                for (int x = 0; x < GFX_W; ++x) rgba_[static_cast<size_t>(y) * GFX_W + x] = rgba_of_[m.fb[y][x] & 15];
            chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                         reinterpret_cast<const guint8*>(rgba_.data()), GFX_W, GFX_H, GFX_W * 4);
        } else {
            shrink(m);
            chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                         reinterpret_cast<const guint8*>(rgba_.data()), small_w_, small_h_,
                                         small_w_ * 4);
        }
        // The returned string belongs to the caller, so it is copied by length and then freed.
        GString* g = chafa_canvas_print(canvas_, info_);
        std::string all(g->str, g->len);
        g_string_free(g, TRUE);
        if (images()) {
            appendmove(out, left_, top_);
            out += all;
            out += "\x1b[0m";
            return;
        }
        // Cuts the output at its newlines so that each row can be compared and placed by itself;
        // the text after the last newline is a row too.
        std::vector<std::string> rows;
        for (size_t from = 0;;) {
            size_t nl = all.find('\n', from);
            rows.push_back(all.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
            if (nl == std::string::npos) break;
            from = nl + 1;
        }
        appendchangedrows(out, rows, shown_, left_, top_);
    }

    // Only kitty images need a command to delete them; in the other modes nothing is appended.
    void clear(std::string& out) const {
        if (pixel_mode_ == CHAFA_PIXEL_MODE_KITTY) out += "\x1b_Ga=d\x1b\\";
    }

private:
    // A cell of symbols shows 8x8 points, far coarser than the screen's
    // pixels, and a cell that only a one-pixel line crosses would come out
    // blank. So the screen is shrunk to 4x4 points a cell, each taking the
    // first colour among its pixels that is not black: the dots, lines and
    // letters of the loading screen come out bold enough to be drawn.
    void shrink(const machine& m) {
        for (int sy = 0; sy < small_h_; ++sy) {
            // The blocks tile the screen without gaps, each starting where the one before ends:
            // with 256 points across 640 pixels, point 0 covers columns 0-1 and point 1 columns
            // 2-4.
            const int y0 = sy * GFX_H / small_h_, y1 = std::max(y0 + 1, (sy + 1) * GFX_H / small_h_);
            for (int sx = 0; sx < small_w_; ++sx) {
                const int x0 = sx * GFX_W / small_w_, x1 = std::max(x0 + 1, (sx + 1) * GFX_W / small_w_);
                int colour = 0;
                for (int y = y0; y < y1 && !colour; ++y)
                    for (int x = x0; x < x1 && !colour; ++x) colour = m.fb[y][x] & 15;
                // Rows are packed small_w_ points apart, matching the stride that frame passes to
                // libchafa.
                rgba_[static_cast<size_t>(sy) * static_cast<size_t>(small_w_) + static_cast<size_t>(sx)] =
                    rgba_of_[colour];
            }
        }
    }

    void make() {
        ChafaCanvasConfig* config = chafa_canvas_config_new();
        chafa_canvas_config_set_geometry(config, w_, h_);
        chafa_canvas_config_set_cell_geometry(config, cell_w_, cell_h_);
        chafa_canvas_config_set_pixel_mode(config, pixel_mode_);
        chafa_canvas_config_set_canvas_mode(config, canvas_mode_);
        chafa_canvas_config_set_symbol_map(config, symbols_);
        chafa_canvas_config_set_work_factor(config, 0.1f);
        chafa_canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
        canvas_ = chafa_canvas_new(config);
        // The canvas keeps its own copy of the configuration, so this reference can go.
        chafa_canvas_config_unref(config);
    }

    void drop() {
        if (canvas_) chafa_canvas_unref(canvas_);
        canvas_ = nullptr;
    }

    ChafaTermInfo* info_ = nullptr;
    ChafaSymbolMap* symbols_ = nullptr;
    ChafaCanvas* canvas_ = nullptr;
    ChafaPixelMode pixel_mode_ = CHAFA_PIXEL_MODE_SYMBOLS;
    ChafaCanvasMode canvas_mode_ = CHAFA_CANVAS_MODE_INDEXED_16;
    int w_ = 0, h_ = 0, left_ = 0, top_ = 0, cell_w_ = 10, cell_h_ = 20;
    int small_w_ = 8, small_h_ = 8;  // the points the symbols see
    uint32_t rgba_of_[16];
    std::vector<uint32_t> rgba_;
    // The symbol rows last sent; when empty, the next frame sends every row.
    std::vector<std::string> shown_;
};

termpicture::termpicture(bool truecolor, bool utf8) : style_{truecolor, utf8} {
    if (loadchafa()) s_ = std::make_unique<state>(truecolor, utf8);
    else own_ = std::make_unique<blockpicture>(style_);
}
// Defined here, where state and blockpicture are complete types, as unique_ptr needs to delete
// them.
termpicture::~termpicture() = default;
bool termpicture::images() const { return s_ && s_->images(); }
void termpicture::fit(int cols, int rows, int xpix, int ypix) {
    if (s_) s_->fit(cols, rows, xpix, ypix);
    else own_->fit(cols, rows, xpix, ypix);
}
void termpicture::forget() {
    if (s_) s_->forget();
    else own_->forget();
}
void termpicture::frame(const machine& m, std::string& out) {
    // Images carry the captions as pixels of the picture, so none of the caption work below
    // applies.
    if (images()) return s_->frame(m, out);
    std::vector<placedcaption> placed = placecaptions(m, s_ ? s_->area() : own_->area());
    std::string captions;
    appendcaptions(captions, m, placed, style_);
    // The cells of a caption that has gone must be drawn anew, though the
    // picture beneath may not have changed there.
    if (captions != shown_captions_) {
        // Emptying the remembered rows also makes the drawing below append something, which is
        // what gets the new captions sent.
        forget();
        shown_captions_ = captions;
    }
    if (!masked_) masked_ = std::make_unique<machine>();
    std::memcpy(masked_->fb, m.fb, sizeof m.fb);
    maskcaptions(m, placed, masked_->fb);
    // If no row changed, out keeps its length and the captions already on the terminal are left
    // alone.
    const size_t before = out.size();
    if (s_) s_->frame(*masked_, out);
    else own_->frame(*masked_, out);
    // Rows drawn again have covered what they held of the captions.
    if (out.size() != before) out += captions;
}
void termpicture::clear(std::string& out) const {
    if (s_) s_->clear(out);  // symbols of our own leave nothing to take off
}

// The nearest of the 16 colours for each colour of 4 bits a channel: a
// picture has few colours, and the table makes each pixel one load.
const uint8_t* nearesttable() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(4096);
        for (int c = 0; c < 4096; ++c) {
            // Multiplying by 17 spreads 0-15 evenly over 0-255, as 15 * 17 = 255.
            const int r = (c >> 8) * 17, g = (c >> 4 & 15) * 17, b = (c & 15) * 17;
            int best = 0, least = 1 << 30;
            for (int i = 0; i < 16; ++i) {
                const int dr = r - static_cast<int>(vga_palette[i] >> 16 & 0xFF);
                const int dg = g - static_cast<int>(vga_palette[i] >> 8 & 0xFF);
                const int db = b - static_cast<int>(vga_palette[i] & 0xFF);
                const int d = dr * dr + dg * dg + db * db;
                // The strict comparison gives a tie to the lower colour number.
                if (d < least) least = d, best = i;
            }
            t[static_cast<size_t>(c)] = static_cast<uint8_t>(best);
        }
        return t;
    }();
    return table.data();
}

void indexpicture(const picture& p, machine& m) {
    m.graphics = true;
    m.caption_count = 0;
    m.gfx_serial = p.serial;
    const uint8_t* nearest = nearesttable();
    // An empty picture gives a black screen; its pixels are not read.
    if (p.w <= 0 || p.h <= 0) {
        std::memset(m.fb, 0, sizeof m.fb);
        return;
    }
    for (int y = 0; y < GFX_H; ++y) {
        // Picks the source row by integer scaling: with p.h 200, screen rows 0-2 read row 0 and
        // row 479 reads row 199, so the index stays below p.h.
        const uint32_t* row = p.px + static_cast<size_t>(y * p.h / GFX_H) * static_cast<size_t>(p.w);
        for (int x = 0; x < GFX_W; ++x) {
            const uint32_t c = row[x * p.w / GFX_W];
            // Keeps the top four bits of each channel as the table index and ignores the highest
            // byte: 0xAA5500 looks up entry 0xA50.
            m.fb[y][x] = nearest[(c >> 12 & 0xF00) | (c >> 8 & 0xF0) | (c >> 4 & 0xF)];
        }
    }
}

}  // namespace dos
