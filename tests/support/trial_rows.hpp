#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"

namespace tovrin::testing {

using TrialRecord = std::map<std::string, std::string>;

// The records of an RFC 4180 file with a header row, keyed by column name.
// A record cut short (no CR LF at its end) or with the wrong number of fields
// is returned with the key "!broken" set, so tests can see it.
inline std::vector<TrialRecord> parse_trial_rows(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> fields(1);
    bool quoted = false;
    bool ended = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        ended = false;
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            lines.push_back(fields);
            fields.assign(1, std::string());
            ++i;
            ended = true;
        } else {
            fields.back() += c;
        }
    }
    if (!ended)
        lines.push_back(fields);
    std::vector<TrialRecord> records;
    if (lines.empty())
        return records;
    const auto& header = lines.front();
    for (std::size_t n = 1; n < lines.size(); ++n) {
        TrialRecord record;
        for (std::size_t i = 0; i < lines[n].size() && i < header.size(); ++i)
            record[header[i]] = lines[n][i];
        if (lines[n].size() != header.size() || (n + 1 == lines.size() && !ended))
            record["!broken"] = "yes";
        records.push_back(record);
    }
    return records;
}

inline std::vector<TrialRecord> trial_rows(const std::string& file = "selkar_trials.csv")
{
    return parse_trial_rows(ScratchDir::read(file));
}

// One column's cells, row by row.
inline std::vector<std::string> column(const std::vector<TrialRecord>& rows, const char* name)
{
    std::vector<std::string> cells;
    for (const auto& row : rows)
        cells.push_back(row.at(name));
    return cells;
}

}  // namespace tovrin::testing
