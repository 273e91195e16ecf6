// pebbleshot, which draws the README's pictures, as scripts/screenshots runs
// it: the screens pebblesim wrote, drawn pixel for pixel as the window's own
// frame draws the same machine.
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/cp437.h"
#include "platform/display/window/frame.h"
#include "gtest/gtest.h"

#ifndef PEBBLESHOT_PATH
#error "PEBBLESHOT_PATH must name pebbleshot"
#endif

namespace {

using namespace harness;

// The machine a screen file shows, as the window would draw it.
std::unique_ptr<dos::machine> machineof(const fs::path& screen) {
    auto m = std::make_unique<dos::machine>();
    // The extension alone picks the mode: .json is read as a text screen, and anything else as a
    // graphics picture.
    if (screen.extension() == ".json") {
        textscreen t = readtext(screen);
        for (int r = 0; r < dos::TEXT_ROWS; ++r) {
            // Turning the row back into code page 437 gives one byte a column, so c can index it;
            // in the UTF-8 text a character of several bytes would shift every column after it.
            auto chars = dos::cp437fromutf8(t.rows[static_cast<size_t>(r)]);
            // t.attr counts rows and columns from 1, while rows, chars and the machine's own text
            // count from 0.
            for (int c = 0; c < dos::TEXT_COLS; ++c)
                m->text[r][c] = {static_cast<uint8_t>(chars[static_cast<size_t>(c)]), static_cast<uint8_t>(t.attr(r + 1, c + 1))};
        }
    } else {
        graphicsscreen g = readgraphics(screen);
        for (int y = 0; y < dos::GFX_H; ++y)
            for (int x = 0; x < dos::GFX_W; ++x) m->fb[y][x] = static_cast<uint8_t>(g.at(x, y));
        m->graphics = true;
    }
    return m;
}

TEST(Pebbleshot, DrawsTheTitleAndTheLoadingScreenAsTheWindowDoes) {
    tempdir d;
    fs::path here = d / "run";
    fs::create_directories(here);
    writeproduction(here, shippedtable());
    run r = runsim(here, {"--keys", "1"});
    fs::path title, loading;
    for (const auto& s : r.screens) {
        // Only the first screen of each kind is kept; later ones are passed over.
        if (title.empty() && s.extension() == ".json") title = s;
        if (loading.empty() && s.extension() == ".png") loading = s;
    }
    ASSERT_FALSE(title.empty());
    ASSERT_FALSE(loading.empty());
    struct shot {
        std::string what;
        fs::path screen;
        int w, h;
    };
    for (const shot& c : {shot{"the title", title, dos::TEXT_W, dos::TEXT_H},
                          shot{"the loading screen", loading, dos::GFX_W, dos::GFX_H}}) {
        SCOPED_TRACE(c.what);
        fs::path out = d / "shot.png";
        ASSERT_EQ(spawn({PEBBLESHOT_PATH, c.screen.string(), out.string()}), 0);
        int w = 0, h = 0;
        std::vector<uint32_t> got = readpng(out, &w, &h);
        // The size is settled first, because the frame below is cut to the picture's length before
        // the two are compared.
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        auto m = machineof(c.screen);
        std::vector<uint32_t> want(dos::FRAME_PIXELS);
        dos::drawframe(*m, want.data(), false, true);
        // drawframe gets a buffer of FRAME_PIXELS; only its first w * h pixels are compared, row
        // after row at the picture's own width.
        want.resize(got.size());
        // Compared inside EXPECT_TRUE so that a failure prints this message and not two vectors of
        // pixels.
        EXPECT_TRUE(got == want) << "the picture differs from the window's frame";
    }
    // What is no screen of pebblesim's is refused with a message, never a crash.
    std::string json = slurp(title);
    std::string attrs = json.substr(json.find("\"attrs\""));
    // Searching from the bracket skips the key's own closing quote. With "attrs": [" starting at
    // offset 100, the bracket is at 9 and the next quote at 10, so digit is 111, the first
    // character inside the string.
    size_t digit = json.size() - attrs.size() + attrs.find('"', attrs.find('[')) + 1;
    std::string badattr = json;
    // Two characters replace two, so the JSON keeps its length and shape and only the attribute is
    // wrong.
    badattr.replace(digit, 2, "zz");
    struct refused {
        std::string what, name, bytes;
    };
    for (const refused& c : {refused{"nothing in it", "nothing.json", "{}"},
                             refused{"an attribute that is no number", "badattr.json", badattr},
                             refused{"a row cut short", "short.json", json.substr(0, json.size() / 2)},
                             refused{"no picture", "nothing.png", "not a picture"}}) {
        SCOPED_TRACE(c.what);
        fs::path bad = d / c.name;
        spit(bad, c.bytes);
        // Exactly 1 is expected, not just any failure; the message itself is not checked.
        EXPECT_EQ(spawn({PEBBLESHOT_PATH, bad.string(), (d / "x.png").string()}), 1);
    }
}

}  // namespace
