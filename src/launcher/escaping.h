// Showing bytes read from a file on a terminal: every byte outside printable
// ASCII is written as \xNN, so that no name or message from a file reaches
// the terminal as a control.
#pragma once

#include <string>
#include <string_view>

#include "launcher/parttable.h"

// s with every byte outside printable ASCII as \xNN.
std::string escaped(std::string_view s);

// escaped(s) between quotes.
std::string shown(std::string_view s);

// How a message names entry e of t: its index and its name, escaped.
std::string entryname(const part_table& t, const part_entry& e);
