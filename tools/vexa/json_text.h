// JSON string literals: the one escaping routine every JSON the tool writes
// (info --json, export --format jsonl) goes through.
#ifndef VEXA_TOOL_JSON_TEXT_H
#define VEXA_TOOL_JSON_TEXT_H

#include <string>
#include <string_view>

namespace vexatool {

// Appends `text` (UTF-8) as a quoted JSON string: quote, backslash and the
// control characters below 0x20 escaped, everything else as it stands.
void append_json_string(std::string &out, std::string_view text);

}  // namespace vexatool

#endif
