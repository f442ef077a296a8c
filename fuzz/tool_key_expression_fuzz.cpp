// Any text as a key expression for the vexa tool, against a fixed set of
// fields, and when it parses, its key of a record (its bytes from the input
// too).  Parsing must accept or refuse with a message quoting the text (made
// printable); evaluation must give a key of the asked length or refuse; the
// sanitizers catch any access outside a buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index_keys.h"
#include "key_expression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<vexatool::FieldInfo> fields = {
        {"NAME", 'C', 10, 0, 0}, {"AMT", 'N', 8, 2, 10}, {"DAY", 'D', 8, 0, 18}, {"OK", 'L', 1, 0, 26}};
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::size_t split = input.find('\n');
    const std::string text = input.substr(0, split);
    std::string record = split == std::string::npos ? std::string() : input.substr(split + 1);
    std::string error;
    auto expression = vexatool::KeyExpression::parse(text, fields, error);
    if (!expression) {
        if (error.rfind("key expression \"" + vexatool::printable(text) + "\": ", 0) != 0) __builtin_trap();
        return 0;
    }
    record.resize(27, ' ');
    const int keylen = expression->kind() == vexatool::KeyKind::Character ? 1 + expression->width() % 100 : 8;
    std::string key;
    if (expression->key(record, keylen, key, error) && key.size() != static_cast<std::size_t>(keylen)) __builtin_trap();
    return 0;
}
