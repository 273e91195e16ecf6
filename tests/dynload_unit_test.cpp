// Host libraries opened at run time: a library is used whole or not at all,
// and PEBBLEJOINER_WITHOUT hides one the host has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/host/dynload.h"

namespace {

using cosine = double (*)(double);

// Sets PEBBLEJOINER_WITHOUT for one test and puts it back after.
class without {
public:
    explicit without(const char* value) {
        // The old value is copied into a string at once, because the setenv or unsetenv below may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv("PEBBLEJOINER_WITHOUT")) old_ = old;
        // Null removes the variable, while "" sets it to an empty value; the cases below try both.
        if (value) ::setenv("PEBBLEJOINER_WITHOUT", value, 1);
        else ::unsetenv("PEBBLEJOINER_WITHOUT");
    }
    ~without() {
        if (old_) ::setenv("PEBBLEJOINER_WITHOUT", old_->c_str(), 1);
        else ::unsetenv("PEBBLEJOINER_WITHOUT");
    }
    without(const without&) = delete;
    without& operator=(const without&) = delete;

private:
    // Empty when the variable was unset, so the destructor can tell that from a variable set to
    // "".
    std::optional<std::string> old_;
};

TEST(Dynload, EverySymbolIsResolvedOrNoneIs) {
    // Clears the variable first, so a value inherited from the caller's environment cannot hide
    // libm here.
    without none(nullptr);
    cosine c = nullptr, s = nullptr;
    host::dynsymbol both[] = {{"cos", &c}, {"sin", &s}};
    ASSERT_TRUE(host::dynload("libm", "libm.so.6", both, 2));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c(0.0), 1.0);
    EXPECT_NE(s, nullptr);

    // c and s still hold the functions loaded above, so the null checks show that a failed load
    // clears them.
    host::dynsymbol onemissing[] = {{"cos", &c}, {"pebble_no_such_function", &s}};
    EXPECT_FALSE(host::dynload("libm", "libm.so.6", onemissing, 2));
    EXPECT_EQ(c, nullptr) << "a library short of one function is not used at all";
    EXPECT_EQ(s, nullptr);

    // Any non-null address will do; it is never called, and must be gone after a library that
    // cannot be opened.
    c = s = reinterpret_cast<cosine>(&std::abort);
    EXPECT_FALSE(host::dynload("libm", "libpebble-not-here.so.0", both, 2));
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(s, nullptr);
}

TEST(Dynload, PebblejoinerWithoutHidesTheLibrariesItNames) {
    // Names match whole, between blanks, tabs or commas: "chafa,libm" hides libm, but "libmath"
    // and "lib" do not.
    struct hidecase {
        const char* value;
        bool hidden;
    } cases[] = {
        {nullptr, false},     {"", false},           {"libm", true},         {"sdl libm", true},
        {"chafa,libm", true}, {"  libm  ", true},    {"libmath", false},     {"sdl chafa", false},
        {"lib", false},       {"\tlibm\t", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : std::string("unset"));
        // Made anew in each pass, so the variable is restored before the next case sets it.
        without hide(c.value);
        cosine f = nullptr;
        host::dynsymbol one[] = {{"cos", &f}};
        EXPECT_EQ(host::dynload("libm", "libm.so.6", one, 1), !c.hidden);
        EXPECT_EQ(f == nullptr, c.hidden);
    }
}

}  // namespace
