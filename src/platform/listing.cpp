// The current directory's names, read once, for finding a name without
// regard to case: a readdir at every missing name (each file the launcher
// makes, each scrub's scratch name) costs the square of the files it holds.
// The directory is read again when its device, inode, ctime or mtime say it
// changed in a way the listing does not know of; the program's own creates
// and unlinks go into the listing as they are made. A kernel with
// fine-grained timestamps (Linux 6.13 on) stamps every change apart; a
// coarse one can hide another program's change in the same tick as the
// launcher's own. Either way, another program's change right after one of
// the launcher's own passes unseen, as one between a readdir and the use of
// what it found always could.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/internal.h"

namespace dos::detail {

namespace {

// What stat says of the folder the listing was read from, or last changed
// by the program itself.
struct folderstamp {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec changed{}, written{};
    bool operator==(const folderstamp& o) const {
        return dev == o.dev && ino == o.ino && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec && written.tv_sec == o.written.tv_sec &&
               written.tv_nsec == o.written.tv_nsec;
    }
};

struct folderlisting {
    bool valid = false;
    folderstamp stamp;
    // Each name under its letters folded as strcasecmp folds them; names
    // that fold alike are kept in the order the folder gave them.
    std::unordered_map<std::string, std::vector<std::string>> names;
};

folderlisting listing;

// Through the descriptor of the folder's claim where the program holds it:
// the claim is on the current folder, which the program never leaves, and
// fstat finds it without looking "." up.
bool stampnow(folderstamp& s) {
    struct stat st;
    const int claimed = the_pc.process.folder_lock;
    if ((claimed >= 0 ? ::fstat(claimed, &st) : ::stat(".", &st)) != 0) return false;
    s = {st.st_dev, st.st_ino, st.st_ctim, st.st_mtim};
    return true;
}

std::string folded(const std::string& name) {
    std::string f = name;
    for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return f;
}

void add(const std::string& name) {
    auto& same = listing.names[folded(name)];
    for (const auto& n : same)
        if (n == name) return;
    same.push_back(name);
}

// Reads the folder afresh; false, with no listing, when it cannot be read.
// The stamp is taken first, so that a change while it is read is a change
// the next look sees.
bool reread() {
    listing.valid = false;
    listing.names.clear();
    if (!stampnow(listing.stamp)) return false;
    DIR* d = ::opendir(".");
    if (!d) return false;
    while (dirent* e = ::readdir(d)) add(e->d_name);
    ::closedir(d);
    listing.valid = true;
    return true;
}

// After the program's own change: the listing holds still if it held
// before, and the folder's new stamp is the one that change gave it.
void restamp() {
    if (listing.valid && !stampnow(listing.stamp)) listing.valid = false;
}

// True when the names under one folding hold name itself.
bool holds(const std::vector<std::string>& same, const std::string& name) {
    return std::find(same.begin(), same.end(), name) != same.end();
}

}  // namespace

std::string listedname(const std::string& base, bool others) {
    folderstamp now;
    if (!listing.valid || !stampnow(now) || !(now == listing.stamp)) {
        if (!reread()) return {};
    }
    auto at = listing.names.find(folded(base));
    if (at == listing.names.end()) return {};
    const std::vector<std::string>& same = at->second;
    if (others) {
        for (const auto& n : same)
            if (n != base) return n;
        return {};
    }
    return holds(same, base) ? base : same.front();
}

bool listedlast(const std::string& name) {
    if (!listing.valid) return false;
    auto at = listing.names.find(folded(name));
    return at != listing.names.end() && holds(at->second, name);
}

void forgetlisting() { listing = {}; }

void namechanged(const std::string& gone, const std::string& made) {
    if (!listing.valid) return;
    if (!gone.empty() && gone.find('/') == std::string::npos) {
        auto at = listing.names.find(folded(gone));
        if (at != listing.names.end()) {
            std::erase(at->second, gone);
            if (at->second.empty()) listing.names.erase(at);
        }
    }
    if (!made.empty() && made.find('/') == std::string::npos) add(made);
    restamp();
}

}  // namespace dos::detail
