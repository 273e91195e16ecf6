// The main sequence: menu, then the walk over the part table that copies
// each stored file out of the distribution file, runs each group's program
// and scrubs the group after it.
#include "launcher/launcher.h"

#include <cctype>

#include "platform/console.h"
#include "frontend/frontend.h"
#include "platform/graphics.h"
#include "loading/loading.h"

namespace {

constexpr int DRAIN_KEYS = 11;

// The walk's working state, taken from the part table at start.
part_table table;
bool part_checked = false;      // the table carries a CRC-32 for every stored file
int16_t first = 1;              // first entry of the current group
int16_t opened = -1;            // the last entry the walk has created
bool placeholder_made = false;  // "thisfile" was created by us
bool driver_made = false;       // the shared driver file was created by us
dos::FILE* out = nullptr;       // the stream of the current entry

// A walk that ends early leaves nothing of the production behind: the
// current group's files written so far, the shared driver, the placeholder.
void tidy(int upto) {
    if (out) dos::fclose(out);
    out = nullptr;
    dos::closegraph();
    for (int k = first; k <= upto && k < PART_ROOM; ++k)
        if (k != DRIVER_ENTRY) scrubfile(table.names[k]);
    if (driver_made) scrubfile(table.names[DRIVER_ENTRY]);
    if (placeholder_made) dos::unlink(table.names[0]);
    driver_made = placeholder_made = false;
}

[[noreturn]] void abandon(int upto, const char* message, const char* name) {
    tidy(upto);
    dos::printf(message, name);
    dos::exit(1);
}

// The user closed the window: leave as the exit choice leaves, once
// whatever the walk has unpacked so far is scrubbed away.
void onclose() {
    tidy(opened);
    dos::textcolor(63);
    dos::clrscr();
    dos::printf("\nSee you later");
    dos::exit(dos::closecode());
}

[[noreturn]] void damaged(int upto) { abandon(upto, "\n\rER-Rondo.EXE is damaged.%s", ""); }

[[noreturn]] void cannotwrite(int k) { abandon(k, "\n\rCannot write %s.", table.names[k]); }

// One launcher at a time unpacks in a folder: a second one would overwrite
// the first one's running program and scrub its shared driver.
void claimfolder() {
    if (dos::lockfolder() == 0) return;
    dos::printf("\n\rAnother copy of ER-Rondo is running here.");
    dos::exit(1);
}

bool sameletters(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// True when the file under name k holds only what the launcher itself leaves
// there when a run is cut short: the scrub's mark "QXL", or the first bytes
// (all of them, some or none) of what the walk writes to it. What the walk
// writes is read from the distribution itself, from offset: so the proof does
// not rest on the table's checksums, which a table may not carry (and a size
// alone proves nothing), and a file a killed run left half-written is known
// as well as a whole one. Entry 0 and the group ends are written empty.
bool leftover(int k, uint32_t room, uint64_t offset) {
    dos::FILE* f = dos::fopen(table.names[k], "rb");
    if (!f) return false;
    long long have = dos::filesize(f);
    bool mark = have == 3;
    bool prefix = have >= 0 && static_cast<uint64_t>(have) <= room;
    dos::FILE* dist = nullptr;
    if (prefix && have > 0) {
        dist = dos::fopen(DIST_NAME, "rb");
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

// Before anything is made, every name the walk will make is looked for:
// each stored file, the placeholder and the group end. A file that is there
// and is not plainly the launcher's own leftover is the user's, and the run
// does not begin: it names them all, having changed nothing.
void checkway() {
    bool inway[PART_ROOM] = {};
    bool any = false;
    auto look = [&](int k, uint32_t room, uint64_t offset) {
        for (int j = 0; j < k; ++j)
            if (sameletters(table.names[j], table.names[k])) return;  // looked at already
        dos::filekind_t kind = dos::filekind(table.names[k]);
        if (kind == dos::KIND_NONE) return;
        if (kind == dos::KIND_FILE && leftover(k, room, offset)) return;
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
            dos::printf("%s%s", sep, table.names[j]);
            sep = ", ";
        }
    dos::printf(".");
    dos::exit(1);
}

}  // namespace

void scrubfile(const char* name) {
    dos::FILE* f = dos::fopen(name, "wt");
    if (!f) return;  // not a file we can have written: leave it be
    dos::fputs("QXL", f);
    dos::fclose(f);
    // Never delete a scratch file we did not make: if one is in the way,
    // delete the overwritten file under its own name instead.
    if (dos::rename(name, SCRATCH_NAME) == 0)
        dos::unlink(SCRATCH_NAME);
    else
        dos::unlink(name);
}

int runlauncher() {
    unsigned char buffer[BLOCK_SIZE];
    table = parts;
    for (auto& n : table.names) n[NAME_ROOM - 1] = '\0';
    part_checked = table.checked == CRC32_CHECKED;

    dos::textmode(3);
    dos::ctrlclose(onclose);
    showmenu();
    claimfolder();
    if (startgraph() != 0) dos::exit(1);

    dos::FILE* dist = dos::fopen(DIST_NAME, "rb");
    if (!dist) {
        dos::closegraph();
        dos::printf("\n\rER-Rondo.EXE not found.");
        dos::exit(1);
    }

    auto total = static_cast<uint32_t>(tablesum(table));

    // A short file would be unpacked into damaged programs; refuse it whole.
    long long have = dos::filesize(dist);
    if (have < 0 || static_cast<uint64_t>(have) < storedbytes(table)) damaged(-1);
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
        if (i == 0) placeholder_made = true;
        if (i == DRIVER_ENTRY) driver_made = true;
        // The checksum runs alongside the copy, a block or the tail at a
        // time, so a damaged file is known the moment its last byte is out.
        bool checking = part_checked && i != 0;
        uint32_t crc = 0;

        while (size > BLOCK_SIZE && size - BLOCK_SIZE >= pos) {
            for (uint32_t b = 0; b < BLOCK_SIZE; ++b) {
                int c = dos::fgetc(dist);
                if (c == dos::EOF_) damaged(i);
                buffer[b] = static_cast<unsigned char>(c);
            }
            if (checking) crc = dos::crc32(crc, buffer, BLOCK_SIZE);
            if (i != 0)
                for (uint32_t b = 0; b < BLOCK_SIZE; ++b)
                    if (dos::fputc(buffer[b], dst) == dos::EOF_) cannotwrite(i);
            pos += BLOCK_SIZE;
            progress += BLOCK_SIZE;
            loadstep();
            drawbar(progress, total);
        }
        // The block phase leaves fewer than BLOCK_SIZE bytes (or an entry
        // of at most BLOCK_SIZE), so the tail fits the buffer.
        uint32_t tail = 0;
        while (pos != size) {
            int c = dos::fgetc(dist);
            if (c == dos::EOF_) damaged(i);
            buffer[tail++] = static_cast<unsigned char>(c);
            if (i != 0 && dos::fputc(c, dst) == dos::EOF_) cannotwrite(i);
            ++pos;
        }
        if (checking && dos::crc32(crc, buffer, tail) != table.crcs[i]) damaged(i);
        int closed = dos::fclose(dst);
        out = nullptr;
        if (closed != 0) cannotwrite(i);
        pos = 0;
        bool groupdone = endsgroup(table, i);
        i = static_cast<int16_t>(nextstored(table, i));

        if (groupdone) {
            dos::closegraph();
            dos::system(table.names[first]);
            for (int k = first; k < i; ++k)
                if (k != DRIVER_ENTRY) scrubfile(table.names[k]);
            first = i;
            if (!tableends(table, i) && startgraph() != 0) {
                // Nothing of the current group exists yet; tidy the rest.
                abandon(first - 1, "%s", "");
            }
            clock_state = 0;
        }

        for (int k = 0; k < DRAIN_KEYS; ++k)
            if (dos::kbhit()) dos::getch();

        if (tableends(table, i)) break;
    }

    dos::fclose(dist);
    scrubfile(table.names[DRIVER_ENTRY]);
    return dos::unlink(table.names[0]);
}
