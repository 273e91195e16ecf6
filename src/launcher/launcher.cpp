// The main sequence: menu, then the walk over the part table that copies
// each stored file out of the distribution file, runs each group's program
// and scrubs the group after it.
#include "launcher/launcher.h"

#include "platform/checksum.h"
#include "platform/console.h"
#include "frontend/frontend.h"
#include "platform/graphics.h"
#include "loading/loading.h"

namespace {

constexpr int DRAIN_KEYS = 11;

// The walk's working state, taken from the part table at start.
part_table table;
const char* dist_name = DIST_NAME;  // what the distribution file opens by
bool part_checked = false;      // the table carries a CRC-32 for every stored file
uint64_t dist_stamp = 0;        // the distribution as the whole check read it
bool dist_written = false;      // written to since: each file is summed as it is copied
int16_t group_start = 1;        // first entry of the current group
int16_t opened = -1;            // the last entry the walk has created
// The names this run made, by entry: the only ones it scrubs or removes. A
// name the walk never reached is never touched, whatever the table says.
bool made[PART_ROOM] = {};
// The group end's name was there before the run, as the leftover of one cut
// short: its first scrub may take it.
bool end_leftover = false;
dos::FILE* out = nullptr;       // the stream of the current entry

// How each name's scrub ended, by entry, where it did not end well: told
// once the run ends, which then never ends with 0 while a name is left.
int scrub_fault[PART_ROOM] = {};

// The scrub of a name this run made. A name the group's program made
// anything but a regular file of one link is only unlinked: the inode's
// other names, or what a symbolic link points to, are the program's.
void scrubmade(int k) {
    if (!made[k]) return;
    made[k] = false;
    int r = SCRUB_DONE;
    if (dos::filekind(table.names[k]) == dos::KIND_FILE) r = scrubfile(table.names[k]);
    else if (dos::unlink(table.names[k]) != 0 && dos::filekind(table.names[k]) != dos::KIND_NONE) r = SCRUB_LEFT;
    if (r != SCRUB_DONE) scrub_fault[k] = r;
}

// A group end's name is made by its own scrub. One there already is the
// group's program's, unless it is the leftover the in-the-way check found.
void scrubgroupend(int k) {
    dos::filekind_t kind = dos::filekind(table.names[k]);
    if (kind == dos::KIND_NONE || (kind == dos::KIND_FILE && end_leftover)) {
        int r = scrubfile(table.names[k]);
        if (r != SCRUB_DONE) scrub_fault[k] = r;
    }
    end_leftover = false;
}

void removeplaceholder() {
    if (made[0] && dos::unlink(table.names[0]) != 0 && dos::filekind(table.names[0]) != dos::KIND_NONE)
        scrub_fault[0] = SCRUB_LEFT;
    made[0] = false;
}

// Names the entries whose scrub ended with fault, in one line after lead;
// false when there are none.
bool tellscrubs(int fault, const char* lead) {
    const char* sep = lead;
    for (int k = 0; k < PART_ROOM; ++k)
        if (scrub_fault[k] == fault) {
            dos::printf("%s%s", sep, table.names[k]);
            sep = ", ";
        }
    if (sep == lead) return false;
    dos::printf(".");
    return true;
}

// What the scrubs could not do, told; code, or 1 where a name is left.
int endcode(int code) {
    tellscrubs(SCRUB_REMOVED, "\n\rRemoved without overwriting them: ");
    return tellscrubs(SCRUB_LEFT, "\n\rCannot remove ") ? 1 : code;
}

// A walk that ends early leaves nothing of the production behind: the
// current group's files written so far, the shared driver, the placeholder.
void tidy(int upto) {
    if (out) dos::fclose(out);
    out = nullptr;
    dos::closegraph();
    for (int k = group_start; k <= upto && k < PART_ROOM; ++k)
        if (k != DRIVER_ENTRY) scrubmade(k);
    scrubmade(DRIVER_ENTRY);
    removeplaceholder();
}

[[noreturn]] void abandon(int upto, const char* message, const char* name) {
    tidy(upto);
    dos::printf(message, name);
    dos::exit(endcode(1));
}

// The user closed the window: leave as the exit choice leaves, once
// whatever the walk has unpacked so far is scrubbed away.
void onclose() {
    tidy(opened);
    dos::textcolor(63);
    dos::clrscr();
    dos::printf("\nSee you later");
    dos::exit(endcode(dos::closecode()));
}

[[noreturn]] void damaged(int upto) { abandon(upto, "\n\rER-Rondo.EXE is damaged.%s", ""); }

// A stored file that is not what the table says; entry 0 is no file of
// the user's to name.
[[noreturn]] void damagedat(int upto, int k) {
    if (k <= 0) damaged(upto);
    abandon(upto, "\n\rER-Rondo.EXE is damaged (%s).", table.names[k]);
}

[[noreturn]] void notfound() {
    dos::closegraph();
    dos::printf("\n\rER-Rondo.EXE not found.");
    dos::exit(1);
}

// What the distribution's stream reads at offset, for the layout's rules.
// Reads that follow on from the last one go on through the stream's
// read-ahead, which a seek would throw away.
readat_t readerof(dos::FILE* f) {
    return [f, next = ~uint64_t{0}](char* p, size_t n, uint64_t offset) mutable -> size_t {
        if (offset != next && dos::fseekstart(f, static_cast<long long>(offset)) != 0) return 0;
        size_t got = dos::fread(p, 1, n, f);
        next = got == n ? offset + n : ~uint64_t{0};
        return got;
    };
}

// Opens the distribution file, before anything is created: the program's
// own when it is a distribution, else er-rondo.exe in the current folder,
// as DOS would.
dos::FILE* opendistribution(bool& own) {
    dist_name = distributionfile(&own);
    return dos::fopen(dist_name, "rb");
}

// Judges the distribution as --check does, every stored file's CRC-32
// included, before anything is created: damage anywhere is found before any
// group runs. A bare launcher reading er-rondo.exe walks its built-in table.
void checkdistribution(dos::FILE* f, bool own) {
    long long have = dos::filesize(f);
    if (have < 0) damaged(-1);
    layout l = readlayout(readerof(f), static_cast<uint64_t>(have), own ? nullptr : &parts);
    if (!l.none.empty() || !tablefaultsof(l).empty()) damaged(-1);
    table = l.table;
    for (auto& n : table.names) n[NAME_ROOM - 1] = '\0';
    const std::vector<stretch> stored = storedstretches(table);
    if (static_cast<uint64_t>(have) < table.sizes[0]) damaged(-1);
    for (const stretch& s : stored)
        if (static_cast<uint64_t>(have) < s.at + s.size) damagedat(-1, s.entry);
    if (!sizefaults(l).empty()) damaged(-1);
    if (!(table.checked & CRC32_CHECKED)) return;

    static long long stretch_at[PART_ROOM];
    static uint64_t stretch_size[PART_ROOM];
    static uint32_t stretch_crc[PART_ROOM];
    int count = 0;
    for (const stretch& s : stored) {
        stretch_at[count] = static_cast<long long>(s.at);
        stretch_size[count++] = s.size;
    }
    int bad = dos::filecrcs(f, count, stretch_at, stretch_size, stretch_crc);
    for (int k = 0; k < count; ++k)
        if (k == bad || stretch_crc[k] != table.crcs[stored[k].entry]) damagedat(-1, stored[k].entry);
}

// True when stored file k, as written out, has the CRC-32 the table gives.
bool copiedintact(int k) {
    dos::FILE* f = dos::fopen(table.names[k], "rb");
    if (!f) return false;
    static unsigned char chunk[16 * BLOCK_SIZE];
    uint32_t crc = 0;
    uint64_t have = 0;
    for (size_t n; (n = dos::fread(chunk, 1, sizeof chunk, f)) > 0; have += n) crc = dos::crc32(crc, chunk, n);
    dos::fclose(f);
    return have == table.sizes[k] && crc == table.crcs[k];
}

// The whole check proved every stored byte, so the copy sums nothing again;
// a short read still fails. Once the distribution's size or mtime changes,
// the file just copied is read back and proved, and every later one is
// summed as it is copied.
void watchdistribution(dos::FILE* dist, int k) {
    if (!part_checked || dist_written || dos::filestamp(dist) == dist_stamp) return;
    dist_written = true;
    if (k != 0 && !copiedintact(k)) damagedat(k, k);
}

// Moves the distribution's stream to the end of the launcher's own part,
// size bytes from its start: true when the file still reaches that far, as
// reading the part would have found.
bool steppedover(dos::FILE* dist, uint32_t size) {
    return dos::fseekstart(dist, size) == 0 && dos::filesize(dist) >= static_cast<long long>(size);
}

[[noreturn]] void cannotwrite(int k) { abandon(k, "\n\rCannot write %s.", table.names[k]); }

// One launcher at a time unpacks in a folder: a second one would overwrite
// the first one's running program and scrub its shared driver.
void claimfolder() {
    if (dos::lockfolder() == 0) return;
    dos::printf("\n\rAnother copy of ER-Rondo is running here.");
    dos::exit(1);
}

// True when the file under name k holds only what a run cut short leaves
// there: the scrub's mark "QXL", or a prefix of what the walk writes to it,
// compared with the distribution's bytes from offset, since a table may
// carry no checksums and a half-written file has none to match.
bool leftover(int k, uint32_t room, uint64_t offset) {
    dos::FILE* f = dos::fopen(table.names[k], "rb");
    if (!f) return false;
    long long have = dos::filesize(f);
    bool mark = have == 3;
    bool prefix = have >= 0 && static_cast<uint64_t>(have) <= room;
    dos::FILE* dist = nullptr;
    if (prefix && have > 0) {
        dist = dos::fopen(dist_name, "rb");
        if (dos::fseekstart(dist, static_cast<long long>(offset)) != 0) prefix = false;
    }
    for (long long n = 0; n < have && (mark || prefix); ++n) {
        int c = dos::fgetc(f);
        if (c == dos::EOF_) mark = prefix = false;
        if (mark && c != "QXL"[n]) mark = false;
        if (prefix && dos::fgetc(dist) != c) prefix = false;
    }
    dos::fclose(dist);
    dos::fclose(f);
    return mark || prefix;
}

// True when a run was cut short in this folder: the placeholder, created
// empty before any other name and unlinked after all of them, is there as
// a regular file of one link. Matching bytes alone prove nothing: --extract
// writes the same files.
bool cutshorthere() {
    if (dos::filekind(table.names[0]) != dos::KIND_FILE) return false;
    dos::FILE* f = dos::fopen(table.names[0], "rb");
    if (!f) return false;
    bool empty = dos::filesize(f) == 0;
    dos::fclose(f);
    return empty;
}

// Refuses to begin, naming them all, while any name the walk will create is
// taken: those files are the user's. Only after a run cut short is a file
// holding plainly the launcher's own leftover taken for that.
void checkway() {
    bool inway[PART_ROOM] = {};
    bool any = false;
    const bool cutshort = cutshorthere();
    const std::vector<int> first = firstsame(table);
    auto look = [&](int k, uint32_t room, uint64_t offset) {
        if (first[k] < k) return;  // looked at already, under the same letters
        dos::filekind_t kind = dos::filekind(table.names[k]);
        if (kind == dos::KIND_NONE) return;
        if (kind == dos::KIND_FILE && cutshort && leftover(k, room, offset)) {
            if (sameletters(table.names[k], GROUP_END_NAME)) end_leftover = true;
            return;
        }
        inway[k] = any = true;
    };
    uint64_t offset = 0;
    int k = 0;
    do {
        look(k, k == 0 ? 0 : table.sizes[k], offset);
        offset += table.sizes[k];
        if (endsgroup(table, k)) look(k + 1, 0, 0);
        k = nextstored(table, k);
    } while (!tableends(table, k));
    if (!any) return;

    dos::closegraph();
    dos::printf("\n\rThese files are in the way: ");
    const char* sep = "";
    for (int j = 0; j < PART_ROOM; ++j)
        if (inway[j]) {
            char there[NAME_ROOM];
            dos::diskname(table.names[j], there, sizeof there);
            dos::printf("%s%s", sep, there);
            sep = ", ";
        }
    dos::printf(".");
    dos::exit(1);
}

}  // namespace

const char* distributionfile(bool* own) {
    *own = false;
    const char* self = dos::programfile(&parts, sizeof parts);
    if (!self) return DIST_NAME;
    *own = filledin(parts);
    if (!*own) {
        // The table lies inside the launcher's part only in a distribution,
        // so a bare launcher reads no more than that part of itself.
        dos::FILE* f = dos::fopen(self, "rb");
        if (!f) return DIST_NAME;
        std::vector<uint64_t> at = findmarkers(readerof(f), 0, parts.sizes[0], 1);
        dos::fclose(f);
        *own = !at.empty() && readsitself(parts, at[0]);
    }
    return *own ? self : DIST_NAME;
}

int scrubfile(const char* name) {
    dos::FILE* f = dos::fopen(name, "wt");
    // A file of this run's that its program made read-only is made writable
    // again; the platform does so only for the very inode this run made.
    if (!f && dos::makewritable(name) == 0) f = dos::fopen(name, "wt");
    if (!f) {
        if (dos::filekind(name) == dos::KIND_NONE) return SCRUB_DONE;
        return dos::unlink(name) == 0 ? SCRUB_REMOVED : SCRUB_LEFT;
    }
    dos::fputs("QXL", f);
    dos::fclose(f);
    // dos::rename refuses an existing qxl, which is then not ours to unlink:
    // the overwritten file is unlinked under its own name instead. One that
    // cannot be unlinked gets its name back, so that the run names it.
    if (dos::rename(name, SCRATCH_NAME) != 0) return dos::unlink(name) == 0 ? SCRUB_DONE : SCRUB_LEFT;
    if (dos::unlink(SCRATCH_NAME) == 0) return SCRUB_DONE;
    dos::rename(SCRATCH_NAME, name);
    return SCRUB_LEFT;
}

int runlauncher() {
    unsigned char buffer[BLOCK_SIZE];
    table = parts;

    dos::textmode(3);
    dos::ctrlclose(onclose);
    showmenu();
    // The title is no part of what follows: a run that cannot begin leaves
    // its message on a clear screen, as every later ending does.
    dos::clrscr();
    claimfolder();
    if (startgraph() != 0) dos::exit(1);

    bool own = false;
    dos::FILE* dist = opendistribution(own);
    if (!dist) notfound();
    dist_stamp = dos::filestamp(dist);
    checkdistribution(dist, own);
    part_checked = (table.checked & CRC32_CHECKED) != 0;
    if (dos::fseekstart(dist, 0) != 0) damaged(-1);
    auto total = static_cast<uint32_t>(tablesum(table));

    checkway();

    int16_t i = 0;
    uint32_t pos = 0;
    uint32_t progress = 0;
    for (;;) {
        uint32_t size = table.sizes[i];
        dos::FILE* dst = dos::fopen(table.names[i], "wb");
        out = dst;
        if (!dst) cannotwrite(i);
        opened = i;
        made[i] = true;
        bool checking = dist_written && i != 0;
        // Entry 0 is the launcher's own part: nothing of it is written, so
        // its bytes are stepped over, not read, the clock and the bar going
        // round as they would while they were.
        bool launcher_part = i == 0;
        uint32_t crc = 0;

        while (size > BLOCK_SIZE && size - BLOCK_SIZE >= pos) {
            if (!launcher_part && dos::fread(buffer, 1, BLOCK_SIZE, dist) != BLOCK_SIZE) damagedat(i, i);
            if (checking) crc = dos::crc32(crc, buffer, BLOCK_SIZE);
            if (!launcher_part && dos::fwrite(buffer, 1, BLOCK_SIZE, dst) != BLOCK_SIZE) cannotwrite(i);
            pos += BLOCK_SIZE;
            progress += BLOCK_SIZE;
            loadstep();
            drawbar(progress, total);
        }
        // The block phase leaves fewer than BLOCK_SIZE bytes (or an entry
        // of at most BLOCK_SIZE), so the tail fits the buffer.
        uint32_t tail = size - pos;
        if (launcher_part ? !steppedover(dist, size) : dos::fread(buffer, 1, tail, dist) != tail) damagedat(i, i);
        if (!launcher_part && dos::fwrite(buffer, 1, tail, dst) != tail) cannotwrite(i);
        if (checking && dos::crc32(crc, buffer, tail) != table.crcs[i]) damagedat(i, i);
        int closed = dos::fclose(dst);
        out = nullptr;
        if (closed != 0) cannotwrite(i);
        watchdistribution(dist, i);
        pos = 0;
        bool groupdone = endsgroup(table, i);
        i = static_cast<int16_t>(nextstored(table, i));

        if (groupdone) {
            dos::closegraph();
            dos::system(table.names[group_start]);
            for (int k = group_start; k < i - 1; ++k)
                if (k != DRIVER_ENTRY) scrubmade(k);
            if (i - 1 != DRIVER_ENTRY) scrubgroupend(i - 1);
            group_start = i;
            if (!tableends(table, i) && startgraph() != 0) {
                // Nothing of the current group exists yet; tidy the rest.
                abandon(group_start - 1, "%s", "");
            }
            resetclock();
        }

        for (int k = 0; k < DRAIN_KEYS; ++k)
            if (dos::kbhit()) dos::getch();

        if (tableends(table, i)) break;
    }

    dos::fclose(dist);
    scrubmade(DRIVER_ENTRY);
    removeplaceholder();
    return endcode(0);
}
