// The work a crash-test writer does, generated from a seed, and the model of
// what the files hold after each step.
//
// The writer and the checker replay the same sequence: the writer carries it
// out through the library and logs each completed flush; the checker, told
// the last flush that completed, replays the sequence without the library to
// learn what the files must still hold and what later steps may have added.
#ifndef VEXA_TESTS_CRASH_WORKLOAD_H
#define VEXA_TESTS_CRASH_WORKLOAD_H

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vexa::crash {

inline constexpr int kNameLength = 24;
inline constexpr const char *kDataFile = "DATA.DBF";
inline constexpr const char *kNameIndex = "NAME.NDX";
inline constexpr const char *kIdIndex = "ID.NDX";
inline constexpr const char *kMemoFile = "NOTES.DBT";

// One state of a record: what its fields hold and whether it is marked.
struct Version {
    int32_t id = 0;
    std::string name;   // kNameLength characters
    std::string memo;   // empty: no memo
    bool deleted = false;
    bool operator==(const Version &) const = default;
};

enum class Kind { append, rename, new_memo, remove };

struct Step {
    Kind kind = Kind::append;
    int32_t recno = 0;  // the record the step changes (the new one for append)
    Version before;     // the record before the step (empty for append)
    Version after;      // the record after it
};

// A pair of an index: the key as text (NAME) or number (ID), and the record.
using NamePair = std::pair<std::string, int32_t>;
using IdPair = std::pair<int32_t, int32_t>;

class Workload {
public:
    explicit Workload(uint64_t seed) : state_(seed * 2654435761u + 1) {}

    // The next step, applied to the model.
    Step next() {
        Step step;
        const uint32_t roll = draw() % 100;
        const bool any = !records_.empty();
        if (!any || roll < 60) {
            step.kind = Kind::append;
            step.after.id = static_cast<int32_t>(records_.size()) + 1;
            step.after.name = text(kNameLength);
            if (draw() % 3 == 0) step.after.memo = memo_text();
            records_.push_back(step.after);
            step.recno = static_cast<int32_t>(records_.size());
            return step;
        }
        step.recno = static_cast<int32_t>(draw() % records_.size()) + 1;
        Version &record = records_[static_cast<std::size_t>(step.recno - 1)];
        step.before = record;
        if (record.deleted) {
            // A marked record is left alone; the step changes nothing.
            step.kind = Kind::rename;
            step.after = record;
            return step;
        }
        if (roll < 78) {
            step.kind = Kind::rename;
            record.name = text(kNameLength);
        } else if (roll < 90) {
            step.kind = Kind::new_memo;
            record.memo = memo_text();
        } else {
            step.kind = Kind::remove;
            record.deleted = true;
        }
        step.after = record;
        return step;
    }

    const std::vector<Version> &records() const { return records_; }

    // The pairs each index holds in the model's present state.
    std::set<NamePair> name_pairs() const {
        std::set<NamePair> pairs;
        for (std::size_t i = 0; i < records_.size(); ++i)
            if (!records_[i].deleted) pairs.insert({records_[i].name, static_cast<int32_t>(i + 1)});
        return pairs;
    }
    std::set<IdPair> id_pairs() const {
        std::set<IdPair> pairs;
        for (std::size_t i = 0; i < records_.size(); ++i)
            if (!records_[i].deleted) pairs.insert({records_[i].id, static_cast<int32_t>(i + 1)});
        return pairs;
    }

private:
    uint32_t draw() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 16);
    }
    std::string text(int length) {
        std::string out;
        for (int i = 0; i < length; ++i) out += static_cast<char>('A' + draw() % 26);
        return out;
    }
    // Memo texts hold no line breaks, so a text read back compares with the
    // original once the breaks the store inserts are taken out.
    std::string memo_text() {
        std::string out = text(static_cast<int>(40 + draw() % 1400));
        for (std::size_t i = 7; i < out.size(); i += 5 + draw() % 9) out[i] = ' ';
        return out;
    }

    uint64_t state_;
    std::vector<Version> records_;
};

}  // namespace vexa::crash

#endif
