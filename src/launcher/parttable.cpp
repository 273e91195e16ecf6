// The part table the launcher is built with. It carries no checksums; a
// distribution builder fills in the table, checksums and all.
#include "launcher/launcher.h"

part_table parts = {
    "PEBBLE:PARTS:v1",
    {39659, 71250, 1436, 3289, 67978, 20900, 147, RUN_MARK,
     39943, 93972, RUN_MARK,
     42670, 56930, RUN_MARK,
     35606, 64521, RUN_MARK,
     53928, 25472, RUN_MARK,
     END_MARK},
    {"thisfile", "part1.exe", "part1a", "vga256.bgi", "part1b", "part1c", "part1d", "---",
     "part2.exe", "part2a", "---",
     "part3.exe", "part3a", "---",
     "part4.exe", "part4a", "---",
     "part5.exe", "part5a", "---"},
    0,
    {},
};

