/*
 * Looks for faults in a data file and its memo references, adding each to a shared Problems list
 * instead of stopping at the first. The header check works on raw bytes, comparing the
 * descriptors, the record length and the file size with one another, and then reads the deletion
 * flags of the records the file really holds. It returns that number of records, which bounds what
 * may be read afterwards. The memo check goes through an opened DataFile, record by record, and
 * tests each block number against the memo file.
 */
#include "data_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "file_layout.h"
#include "index_keys.h"
#include "memo_blocks.h"
#include "progress.h"

namespace vexatool {

namespace {

// The mask keeps the value to two digits, so "0x1A" and its terminator always fit the buffer.
std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// Every record starts with its deletion flag, a blank or an asterisk; any
// other byte there (a zeroed or shifted stretch of the file) the library
// takes for deleted.
void check_flags(const RawFile &file, uint64_t header_length, uint64_t record_length, uint64_t records,
                 Problems &problems) {
    constexpr uint64_t kPiece = 1 << 20;
    // Records are read in pieces of about 1 MiB cut at record boundaries: with a record length of
    // 100, 10485 records at a time. The length must not be 0; the caller returns before that case
    // gets here.
    const uint64_t per_piece = std::max<uint64_t>(1, kPiece / record_length);
    for (uint64_t first = 0; first < records; first += per_piece) {
        const uint64_t n = std::min(per_piece, records - first);
        const std::vector<uint8_t> bytes =
            file.read(header_length + first * record_length, static_cast<std::size_t>(n * record_length));
        // The second condition stops at the bytes actually read, in case the file gives fewer than
        // were asked for.
        for (uint64_t i = 0; i < n && i * record_length < bytes.size(); ++i) {
            const uint8_t flag = bytes[static_cast<std::size_t>(i * record_length)];
            if (flag != ' ' && flag != '*')
                problems.add(file.path(), "record " + std::to_string(first + i + 1) + ": deletion flag " + hex(flag) +
                                              " is neither a blank nor *");
        }
    }
}

}  // namespace

// Returns how many whole records the file holds, at most the number in the header, or -1 when
// there are not even 32 bytes to judge. A result of 0 or more does not mean a sound header: the
// findings are in problems.
int64_t check_data_header(const std::string &path, Problems &problems) {
    const RawFile file(path);
    const std::vector<uint8_t> head = file.read(0, 32);
    if (head.size() < 32) {
        problems.add(path, "the file has " + std::to_string(file.size()) + " bytes, too few for a data file header");
        return -1;
    }
    const int version = head[0];
    // The count and both lengths are widened to 64 bits, so header length plus count times record
    // length cannot overflow: the product stays below 2^48.
    const uint64_t count = little32(&head[4]);
    const uint64_t header_length = little16(&head[8]);
    const uint64_t record_length = little16(&head[10]);
    if (version != 0x03 && version != 0x83)
        problems.add(path, "version byte " + hex(static_cast<unsigned>(version)) + " (0x03, or 0x83 with memo fields)");

    // Read to the length the header itself claims. A file that ends sooner gives fewer bytes,
    // which is how the message about a missing end mark tells the two cases apart.
    const std::vector<uint8_t> header = file.read(0, static_cast<std::size_t>(header_length));
    int fields = 0;
    uint64_t widths = 0;
    bool memo = false;
    bool ended = false;
    for (std::size_t at = 32; at < header.size(); at += 32) {
        // The end mark is looked for before the limit of 128 fields is applied, so a table of
        // exactly 128 fields with its mark passes.
        if (header[at] == 0x0D) {
            ended = true;
            break;
        }
        // A descriptor cut off by the end of the header, or a 129th one, ends the loop with ended
        // still false, and that is reported after the loop.
        if (at + 32 > header.size() || fields == 128) break;
        const uint8_t *d = &header[at];
        ++fields;
        // The search for the terminator is bounded to the 11 bytes of the name, so a result of 11
        // means that there is none.
        const std::size_t name_length = strnlen(reinterpret_cast<const char *>(d), 11);
        const std::string name(reinterpret_cast<const char *>(d), name_length);
        const std::string which = "field " + std::to_string(fields) + (name.empty() ? "" : " (" + printable(name) + ")");
        if (name.empty()) problems.add(path, which + " has no name");
        if (name_length == 11) problems.add(path, which + ": the name has no zero byte within its 11 bytes");
        const char type = static_cast<char>(d[11]);
        const int width = d[16];
        const int decimals = d[17];
        // Added before the type is judged, so that a field of unknown type still counts towards
        // the record length and does not cause a second, misleading finding.
        widths += static_cast<uint64_t>(width);
        memo = memo || type == 'M';
        const std::string types = "CNLDM";
        if (types.find(type) == std::string::npos || type == '\0') {
            problems.add(path, which + ": type " + hex(static_cast<unsigned char>(type)) + " is none of C, N, L, D, M");
            continue;
        }
        // Types D, L and M have one permitted width; 0 here means that the width is free, as for C
        // and N.
        const int fixed = type == 'D' ? 8 : type == 'L' ? 1 : type == 'M' ? 10 : 0;
        if (width == 0) problems.add(path, which + ": width 0");
        if (fixed != 0 && width != fixed)
            problems.add(path, which + ": a field of type " + std::string(1, type) + " of width " +
                                   std::to_string(width) + " (it has " + std::to_string(fixed) + ")");
        // A width of 5 allows up to 4 decimals. Width 0 is left out because it has been reported
        // already.
        if (type == 'N' && decimals >= width && width > 0)
            problems.add(path, which + ": " + std::to_string(decimals) + " decimals in a width of " +
                                   std::to_string(width));
    }
    if (!ended)
        problems.add(path, header.size() < header_length
                               ? "the file ends inside its header of " + std::to_string(header_length) + " bytes"
                               : "no 0x0D ends the field descriptors within the header's " +
                                     std::to_string(header_length) + " bytes");
    if (fields == 0) problems.add(path, "no field descriptors");
    // The extra byte is the deletion flag: fields of 10 and 8 bytes need a record length of 19.
    if (fields > 0 && widths + 1 != record_length)
        problems.add(path, "record length " + std::to_string(record_length) + ", but the fields add up to " +
                               std::to_string(widths) + " + 1 for the deletion flag");
    if (memo && version == 0x03) problems.add(path, "memo fields, but version byte 0x03 (0x83 marks memo fields)");

    // Without a record length no record can be located, and the division below and the one in
    // check_flags would be by zero.
    if (record_length == 0) return 0;
    const uint64_t records_end = header_length + count * record_length;
    uint64_t whole = count;
    if (file.size() < records_end) {
        // The division drops a record that is cut off: with a header of 97 bytes, records of 20
        // and a file of 200 bytes, 103 / 20 gives 5 whole records. The size test comes first
        // because the unsigned subtraction would wrap in a file shorter than its header.
        whole = file.size() > header_length ? (file.size() - header_length) / record_length : 0;
        problems.add(path, "the header counts " + std::to_string(count) + " records, but the file holds " +
                               std::to_string(whole) + " whole records");
    } else if (file.size() > records_end) {
        // One byte is enough to tell an end mark from further data. A file that stops right after
        // its last record does not get here, so a missing mark is not reported.
        const std::vector<uint8_t> mark = file.read(records_end, 1);
        if (!mark.empty() && mark[0] != 0x1A)
            problems.add(path, "byte " + hex(mark[0]) + " after record " + std::to_string(count) +
                                   " where the end-of-file mark 0x1A belongs (more records than the header counts?)");
    }
    // Uses the number of whole records, not the header's count, so the flags of records beyond the
    // end of the file are not looked for.
    check_flags(file, header_length, record_length, whole, problems);
    return static_cast<int64_t>(whole);
}

// Checks the memo fields of records 1 to records. The caller keeps that number within what the
// file holds whole, since each of them is read through the library.
void check_memos(DataFile &data, int32_t records, const std::string &memo_path, Problems &problems) {
    MemoBlocks memos(memo_path);
    const std::string header = memos.header_problem();
    if (!header.empty()) problems.add(memo_path, header);
    Progress progress("check memos", static_cast<uint64_t>(records));
    for (int32_t recno = 1; recno <= records; ++recno) {
        bool deleted = false;
        // The deleted flag is not consulted, so the memo fields of deleted records are checked as
        // well.
        const std::string_view record = data.read(recno, deleted);
        for (const FieldInfo &field : data.fields()) {
            if (field.type != 'M') continue;
            const std::string_view raw = record.substr(field.offset, static_cast<std::size_t>(field.width));
            const std::string where = "record " + std::to_string(recno) + ", memo field " + field.name + ": ";
            uint32_t block = 0;
            // An empty reference needs no check, and text that is no number is reported as it
            // stands. For a block number, the memo file is asked whether that block is usable.
            switch (memo_field_block(raw, block)) {
            case MemoField::None: break;
            case MemoField::Malformed:
                problems.add(data.path(), where + "\"" + printable(raw) + "\" is no block number");
                break;
            case MemoField::Block: {
                const std::string why = memos.problem(block);
                // Reported under the data file's name, because the record and field holding the
                // reference are there; the memo file's own name is used for its header problem.
                if (!why.empty()) problems.add(data.path(), where + why);
                break;
            }
            }
        }
        progress.advance();
    }
}

}  // namespace vexatool
