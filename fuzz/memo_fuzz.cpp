// Memo files of any bytes and memo fields of any bytes: the memo operations
// must answer with a status, never crash, overrun or leak, and a memo stored
// must read back as it went in.
//
// The input gives two memo fields, a location number, the memo settings, a
// text to store, and the rest becomes the memo file itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "memo/memo_table.h"
#include "vexa.h"

namespace {

constexpr const char *kName = "FUZZ.DBT";
// A little more than the 16 slots of a 128 KiB cache hold, so that its
// read-ahead window and its forgetting stores come into play.
constexpr std::size_t kMaxFile = 72 * 1024;
// The cache settings tried: the default, none, one line, and the smallest
// with the window.
constexpr long kCacheSettings[] = {4194304, 0, 4096, 131072};

void write_memo_file(const std::vector<uint8_t> &bytes) {
    std::FILE *f = std::fopen(kName, "wb");
    if (!f) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
}

std::string field_of(uint32_t block) {
    std::string digits = std::to_string(block);
    return std::string(10 - digits.size(), ' ') + digits;
}

bool plain(const std::string &text) {
    for (unsigned char c : text)
        if (c == '\r' || c == '\n' || c == 0x1A || c >= 0x80) return false;
    return true;
}

// What a text of plain characters (no CR, LF, end mark or high bit) reads
// back as: its characters with a CR LF after every `width` of them (none for
// a width below 1), as far as they fit, breaks counted, in the `limit` - 1
// characters a caller's area of `limit` bytes holds; a line whose break would
// not fit ends the text there.
std::string read_back_of(const char *text, int limit, int width) {
    const std::size_t room = static_cast<std::size_t>(limit > 1 ? limit - 1 : 0);
    std::string out;
    int column = 0;
    for (int taken = 0; text[taken] != '\0' && out.size() < room; ++taken) {
        out += text[taken];
        if (width > 0 && ++column == width) {
            if (out.size() + 2 > room) break;
            out += "\r\n";
            column = 0;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string field1 = in.ConsumeBytesAsString(10) + std::string(10, ' ');
    const std::string field2 = in.ConsumeBytesAsString(10) + std::string(10, ' ');
    const uint32_t numbered = in.ConsumeIntegralInRange<uint32_t>(0, 40);
    const int16_t limit = in.ConsumeBool() ? int16_t{5000} : in.ConsumeIntegralInRange<int16_t>(-3, 5000);
    const int16_t width = in.ConsumeBool() ? int16_t{66} : in.ConsumeIntegralInRange<int16_t>(-3, 200);
    const long cache = kCacheSettings[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kCacheSettings) - 1)];
    const std::string text = in.ConsumeRandomLengthString(7000);
    std::vector<uint8_t> file = in.ConsumeRemainingBytes<uint8_t>();
    if (file.size() > kMaxFile) file.resize(kMaxFile);
    write_memo_file(file);

    _vexamemolimit = limit;
    _vexamemowidth = width;
    _vexacache = cache;
    // The caller's memo area holds _vexamemolimit bytes, exactly, so that any
    // write past it is caught.
    std::vector<char> area(static_cast<std::size_t>(limit > 0 ? limit : 1));

    vxMEMO *memo = nullptr;
    if (vxmopen(kName, &memo) == SUCCESS) {
        (void)vxgetm(memo, field1.c_str(), area.data());
        (void)vxgetm(memo, field2.c_str(), area.data());
        (void)vxgetm(memo, field_of(numbered).c_str(), area.data());
        char field[10];
        const int32_t start = memo->nextfree;
        const int16_t stored = vxputm(memo, text.c_str(), field);
        if (stored == SUCCESS && field[9] != ' ') {
            // Whatever vxputm stores fits the area vxgetm fills; only a limit
            // below 1 leaves no room even for the NUL.
            const int16_t back = vxgetm(memo, field, area.data());
            if (limit > 0 && back != SUCCESS) std::abort();
            if (limit <= 0 && !(back == v_ERROR && _vexaerr == 4305)) std::abort();
            if (plain(text)) {
                // The stored stream is the text read back with each CR LF as
                // 0x8D 0x0A, and the two end marks; the next free block moves
                // past the blocks it fills.
                const std::string expected = read_back_of(text.c_str(), limit, width);
                const int64_t length = static_cast<int64_t>(expected.size()) + 2;
                if (memo->nextfree - int64_t{start} != (length + 511) / 512) std::abort();
                if (back == SUCCESS && expected != area.data()) std::abort();
            }
        }
        (void)vxmclose(memo);
    }
    for (const vxMEMO &e : vexa::memo::table().entries())
        if (e.in_use()) std::abort();
    _vexamemolimit = 5000;
    _vexamemowidth = 66;
    _vexacache = 4194304;
    return 0;
}
