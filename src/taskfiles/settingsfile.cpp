/*
 * Reads the lab's settings file into a LabSettings and tells what is wrong with it, line by line.
 * The text is split into key lines and stray lines; a Reader applies each key, the preset ahead of
 * the rest so that the file's own keys override it, and then checks what must hold between keys.
 * Problems are collected rather than thrown, and a refused value leaves its setting as it was. The
 * Reader also keeps accepted values in one spelling, from which the in-force summary is built when
 * no problem was found.
 */
#include "taskfiles/settingsfile.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <system_error>

#include "support/edit_distance.hpp"
#include "support/text.hpp"
#include "support/utf8_path.hpp"
#include "taskfiles/csv.hpp"
#include "taskfiles/decibels.hpp"
#include "taskfiles/fileio.hpp"
#include "taskfiles/instructions.hpp"
#include "support/text.hpp"

namespace tovrin::taskfiles {
namespace {

// Both ends are allowed, and the message about a wrong value is built from these same constants.
constexpr int feedback_least_ms = 100;
constexpr int feedback_most_ms = 10000;
// Leads, lags, ramps and the trigger's pulse: up to ten seconds.
constexpr int masker_most_ms = 10000;
// The trigger goes on a channel beyond the two ears, of a device that has it.
constexpr int trigger_least_channel = 3;
// Zero, which means no trigger, is let through apart from this range.
constexpr int trigger_most_channel = 64;
// The folder of the items' sounds, which a masker is one of.
constexpr std::string_view sound_folder = "picwav";

// Changes ASCII letters only, whatever the locale; the bytes of other UTF-8 characters stay as
// they are, and so does the length.
std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A CR is a line end of Windows' kind, which a value never ends in.
std::string trimmed(std::string_view text)
{
    // Qualified, because this function hides the outer one of the same name. The result is a copy,
    // so it may outlive the text it was cut from.
    return std::string(tovrin::trimmed(text, " \t\r"));
}

// "a, b and c" for a sentence; "a,b,c" with `joint` ",".
std::string joined(const std::vector<std::string>& words, std::string_view last_joint,
                   std::string_view joint = ", ")
{
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The last joint stands before the last word only: `on` and `off` with " or " give `on or
        // off`, and the ordinary joint is not used at all.
        if (i > 0)
            out += i + 1 == words.size() ? last_joint : joint;
        out += words[i];
    }
    return out;
}

// The choice nearest to `wanted`, ignoring case, if it is near enough to be
// a slip of the keyboard rather than another word.
std::optional<std::string> nearest(std::string_view wanted, const std::vector<std::string>& choices)
{
    const std::string target = lowered(wanted);
    // The limit grows with the word: 2 for words of up to 8 characters, 5 for one of 15. Both
    // sides are compared in lower case, while the choice comes back in its own spelling.
    return nearest_choice(target, choices, std::max<std::size_t>(2, target.size() / 3), lowered);
}

std::string did_you_mean(std::string_view wanted, const std::vector<std::string>& choices)
{
    // Empty when nothing is near, so callers can append the result without a test.
    const auto near = nearest(wanted, choices);
    return near ? "; did you mean `" + *near + "`?" : std::string();
}

// The names of keys that are not a single character, in their one spelling.
const std::vector<std::string>& named_keys()
{
    // Built once, at the first call. Return and Enter are separate names because they are separate
    // keys, and the spelling here is the one that key_name hands back.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all{"Space", "Return", "Enter", "Tab", "Left", "Right", "Up", "Down"};
        for (int n = 1; n <= 12; ++n)
            all.push_back("F" + std::to_string(n));
        for (int n = 0; n <= 9; ++n)
            all.push_back("Num+" + std::to_string(n));
        return all;
    }();
    return names;
}

// Lists by hand what key_name accepts, so a key added there or in named_keys has to be added to
// this wording too.
constexpr std::string_view key_kinds =
    "a key is a letter, a digit, a punctuation mark other than the comma, Space, Return (the main Enter "
    "key), Enter (the keypad's), Tab, Left, Right, Up, Down, F1 to F12 or Num+0 to Num+9 (the keypad's digits)";

// What one line of the file says. The file is read here rather than through
// QSettings, which keeps no line numbers and takes `\` as an escape, so
// that a Windows path such as docs\intro.png lost its `\i`.
struct RawLine {
    // Counted from 1, with blank and comment lines included.
    std::size_t line = 0;
    std::string section;  // "" at the top of the file and under [General]
    std::string key;
    // Without its comment and its quoting; still the value of one line, whether or not the key is
    // known.
    std::string value;
};

// A line's text before its comment: a `;` outside quotes begins one.
std::string_view before_comment(std::string_view line)
{
    // In `next_key = ";" ; go on` the first `;` is inside quotes and stays, and the text is cut at
    // the second.
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // An escaped quote must not switch the quoting, so both characters are passed over. The
        // rule is the same as in unquoted; if the two differed, a comment could be cut at the
        // wrong place.
        if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

// A value as written, but for its quoting: quotes keep a `;` or a comma of a
// key name in, and `\"` and `\\` stand for `"` and `\`. Any other `\` is
// itself, as in a Windows path.
std::string unquoted(std::string_view value)
{
    // Quotes are dropped wherever they stand, not just around the whole value. `"docs\intro.png"`
    // gives `docs\intro.png`, since `\i` is no escape, and `docs\\a.txt` gives `docs\a.txt`.
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\'))
            out += value[++i];
        else if (c != '"')
            out += c;
    }
    return out;
}

// Also gathers the lines that are neither a section, a comment nor a
// setting, so that a line missing its `=` is never passed over.
std::vector<RawLine> raw_keys(std::string_view text, std::vector<std::pair<std::size_t, std::string>>& strays)
{
    // The section carries over from line to line until the next heading, so a key belongs to the
    // last heading above it.
    std::vector<RawLine> keys;
    std::string section;
    std::size_t line = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        // Each line counts, the blank ones and the comments too, so that the numbers in messages
        // match those of an editor.
        ++line;
        const std::string content = trimmed(text.substr(start, end - start));
        // `#` begins a comment only at the start of a line. Further on it belongs to the value, so
        // `choice_keys = #,1,2,3` names the key `#`.
        if (!content.empty() && content.front() != ';' && content.front() != '#') {
            const std::string body = trimmed(before_comment(content));
            if (body.starts_with('[') && body.ends_with(']')) {
                section = trimmed(std::string_view(body).substr(1, body.size() - 2));
                // [General] is the same as the top of the file, in any case of letters; the empty
                // name stands for both from here on.
                if (lowered(section) == "general")
                    section.clear();
            } else if (const auto equals = body.find('='); equals != std::string::npos) {
                // Split at the first `=`, so later ones belong to the value: `next_key = =` names
                // the key `=`. The value is trimmed before its quotes go.
                keys.push_back({line, section, trimmed(std::string_view(body).substr(0, equals)),
                                unquoted(trimmed(std::string_view(body).substr(equals + 1)))});
            } else {
                // Kept with its text, which read_settings_file quotes in the problem and searches
                // for a forgotten `=`.
                strays.emplace_back(line, body);
            }
        }
        if (end == text.size())
            break;
        // CR LF is one line end.
        start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    }
    return keys;
}

// Applies raw lines to the settings and gathers the problems. The calls have an order: take for
// the first line of each key, `track_preset` ahead of all others, then finish once, and in_force
// last, since finish may add to what it lists. It writes through a reference, so the SettingsRead
// must outlive the Reader.
class Reader {
public:
    Reader(std::vector<RawLine> raw, SettingsRead& read, std::string dir)
        : raw_(std::move(raw)), read_(read), dir_(std::move(dir))
    {
    }

    // The first line of each key; a key set again is told by second_line_of.
    void take(const RawLine& raw)
    {
        const std::string& key = raw.key;
        // Checked before the name, so a key under a foreign heading is reported for its place even
        // if it is spelled wrong as well.
        if (!raw.section.empty()) {
            problem(raw.line, "`" + key + "` is under [" + raw.section +
                                  "]: the settings go at the top of the file, or under [General]");
            return;
        }
        const auto& keys = settings_keys();
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            // Only when no key is near does the message list all of them.
            const auto near = nearest(key, keys);
            problem(raw.line, "unknown key `" + key + "`" +
                                  (near ? "; did you mean `" + *near + "`?"
                                        : "; the keys are " + joined(keys, " and ")));
            return;
        }
        // Neither value of a repeated key is applied, as the file does not say which one is meant.
        // The report points at the second line and names the first; a third is not mentioned.
        if (const auto twice = second_line_of(key)) {
            problem(*twice, "`" + key + "` is set again (first on line " + std::to_string(raw.line) +
                                "): set each key once");
            return;
        }
        // Trimmed once more, because blanks just inside the quotes were still there when the
        // quotes were removed.
        apply(key, trimmed(raw.value));
    }

    // After every key: what holds between keys.
    void finish()
    {
        LabSettings& s = read_.settings;
        // The value checks that need several keys can only run now: while keys are being applied,
        // a later line may still change the other side.
        finish_track();
        // The ramps lie inside the lead and the lag: the word itself is never faded.
        for (const auto& [edge, edge_ms] : {std::pair<std::string, int>{"masker_lead_ms", s.masker_lead_ms},
                                            std::pair<std::string, int>{"masker_lag_ms", s.masker_lag_ms}})
            if (s.masker_ramp_ms > edge_ms) {
                // Points at the ramp's line if the file gave an accepted ramp, and otherwise at
                // the lead or lag that turned out shorter than the ramp already in force.
                const std::string key = written_.contains("masker_ramp_ms") ? "masker_ramp_ms" : edge;
                problem(line_of("", key), "`masker_ramp_ms` (" + std::to_string(s.masker_ramp_ms) +
                                              ") is longer than `" + edge + "` (" + std::to_string(edge_ms) +
                                              "): the masker's ramps must fit inside its lead and its lag");
                // One report is enough even if the ramp is longer than both the lead and the lag.
                break;
            }
        // Places 0 to 3 are the choices and place 4 is the next key; the test for 4 below relies
        // on this order.
        std::vector<std::string> five(s.choice_keys.begin(), s.choice_keys.end());
        five.push_back(s.next_key);
        // A digit named alone is also the keypad's, as the window takes it.
        const auto off_keypad = [](const std::string& name) {
            // Cuts off the four characters of `Num+`, so `Num+1` and `1` compare as equal.
            return name.starts_with("Num+") ? name.substr(4) : name;
        };
        for (std::size_t i = 0; i < five.size(); ++i)
            for (std::size_t j = i + 1; j < five.size(); ++j)
                if (off_keypad(five[i]) == off_keypad(five[j])) {
                    const bool with_next = j == 4;
                    // The line named is that of choice_keys if the file set it with success; only
                    // when it did not is a clash with the next key reported at next_key.
                    const std::string key = with_next && !written_.contains("choice_keys") ? "next_key"
                                                                                             : "choice_keys";
                    const std::string must = with_next ? ": the five keys must differ" : ": the four keys must differ";
                    // Two spellings for one key, such as `1` and `Num+1`, need an explanation that
                    // the same name given twice does not.
                    if (five[i] != five[j])
                        problem(line_of("", key), "`" + five[i] + "` and `" + five[j] +
                                                      "` are one key (a key named alone is the keypad's too)" + must);
                    else
                        problem(line_of("", key),
                                with_next ? "`" + five[i] + "` is both one of choice_keys and next_key" +
                                                (written_.contains("next_key") ? "" : " (Space unless set)") + must
                                          : "choice_keys names `" + five[i] + "` twice" + must);
                    // Stops at the first clash, so one key used several times does not give a
                    // report for each pair.
                    return;
                }
    }

    // Goes through settings_keys, so the order is fixed and does not follow the file, as in
    // `keyboard=on;next_key=Space`. Keys that the file leaves out are absent, except for those
    // that track_in_force fills in.
    std::string in_force() const
    {
        std::string out;
        for (const std::string& key : settings_keys())
            if (const auto found = written_.find(key); found != written_.end())
                out += (out.empty() ? "" : ";") + key + "=" + found->second;
        return out;
    }

private:
    void problem(std::size_t line, std::string text) { read_.problems.push_back({line, std::move(text)}); }

    // The first line that sets the key, or 0 when the file does not set it; format_problem then
    // leaves the line number out.
    std::size_t line_of(const std::string& section, const std::string& key) const
    {
        for (const RawLine& raw : raw_)
            if (raw.section == section && raw.key == key)
                return raw.line;
        return 0;
    }

    // Looks only at the top of the file and [General], since a key under another heading has been
    // refused already and is no second setting.
    std::optional<std::size_t> second_line_of(const std::string& key) const
    {
        bool seen = false;
        for (const RawLine& raw : raw_)
            if (raw.section.empty() && raw.key == key) {
                if (seen)
                    return raw.line;
                seen = true;
            }
        return std::nullopt;
    }

    void wrong_value(const std::string& key, const std::string& value, const std::vector<std::string>& choices)
    {
        // The hint comes before the full list, so a mere slip is answered first.
        problem(line_of("", key), "`" + key + "` cannot be `" + value + "`" + did_you_mean(value, choices) +
                                      " (it takes " + joined(choices, " or ") + ")");
    }

    // Takes several spellings but reports and records just `on` and `off`. Nothing is returned for
    // a wrong word, and the problem has then already been noted, so callers need not report it.
    std::optional<bool> on_off(const std::string& key, const std::string& value)
    {
        const std::string word = lowered(value);
        for (const char* on : {"on", "true", "yes", "1"})
            if (word == on)
                return true;
        for (const char* off : {"off", "false", "no", "0"})
            if (word == off)
                return false;
        wrong_value(key, value, {"on", "off"});
        return std::nullopt;
    }

    // Gives back the key's one spelling, or notes the problem itself and returns nothing. It
    // serves both next_key and each part of choice_keys, which is why `key` and `value` are passed
    // separately.
    std::optional<std::string> one_key(const std::string& key, const std::string& value)
    {
        if (const auto name = key_name(value))
            return name;
        problem(line_of("", key),
                "`" + key + "` names `" + value + "`, which is no key this program takes" +
                    did_you_mean(value, named_keys()) + " (" + std::string(key_kinds) + ")");
        return std::nullopt;
    }

    // The index of `value` among `choices`, ignoring case; written in the
    // choice's own spelling.
    std::optional<std::size_t> one_of(const std::string& key, const std::string& value,
                                      const std::vector<std::string>& choices)
    {
        // Only the value is lowered, so the choices must be passed in lower case; one with a
        // capital would never match. The index is what callers map to their enum, so the order of
        // the list matters to them.
        const std::string word = lowered(value);
        for (std::size_t i = 0; i < choices.size(); ++i)
            if (word == choices[i]) {
                written_[key] = choices[i];
                return i;
            }
        wrong_value(key, value, choices);
        return std::nullopt;
    }

    // Serves the masker's times, with a least of 0, and the trigger's pulse, with a least of 1. On
    // failure `into` keeps its former value.
    void whole_ms(const std::string& key, const std::string& value, int least, int& into)
    {
        int ms = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
        // The end check refuses anything after the number, such as `50ms` or `1.5`; a number too
        // large for an int is caught by the error code.
        if (error != std::errc() || end != value.data() + value.size() || ms < least || ms > masker_most_ms) {
            problem(line_of("", key), "`" + key + "` cannot be `" + value + "`: it takes a whole number of "
                                      "milliseconds from " + std::to_string(least) + " to " +
                                      std::to_string(masker_most_ms));
            return;
        }
        // Recorded from the number, not from the text, so `050` is kept as `50`.
        into = ms;
        written_[key] = std::to_string(ms);
    }

    // A level or an SNR in dB, from -most to most. Read the same in every
    // locale: a decimal comma would be a different number in the next lab.
    std::optional<double> decibels(const std::string& key, const std::string& value, double most,
                                   std::string_view besides)
    {
        // The limits are cut to whole numbers for the message, so a limit with a fraction would be
        // shown wrongly.
        const std::string range = std::to_string(static_cast<int>(-most)) + " to " +
                                  std::to_string(static_cast<int>(most));
        // A comma is blamed only if the value would be a number with a point in its place: `6,5`
        // is answered with `6.5`, while `loud,5` gets the general message below.
        if (const auto comma = value.find(','); comma != std::string::npos) {
            std::string pointed = value;
            pointed[comma] = '.';
            if (decibel_number(pointed)) {
                problem(line_of("", key), "`" + key + "` cannot be `" + value +
                                              "`: write the decimal point, not a comma (`" + pointed + "`)");
                return std::nullopt;
            }
        }
        const auto db = decibel_number(value);
        if (!db || std::abs(*db) > most) {
            problem(line_of("", key), "`" + key + "` cannot be `" + value + "`: it takes a number of dB from " +
                                          range + ", with a decimal point" + std::string(besides));
            return std::nullopt;
        }
        // One spelling: 6 for +6 and 6.0, 0 for -0.
        const double value_db = *db == 0 ? 0.0 : *db;
        std::array<char, 32> text{};
        // Writes the shortest digits that read back as the same number, with a point in any
        // locale.
        const auto written = std::to_chars(text.data(), text.data() + text.size(), value_db);
        written_[key] = std::string(text.data(), written.ptr);
        return value_db;
    }

    // Has a branch for each key; take has already checked the name against settings_keys. A key
    // added to that list without a branch here would be accepted and do nothing. In each branch a
    // refused value changes neither the setting nor the record in written_.
    void apply(const std::string& key, const std::string& value)
    {
        LabSettings& s = read_.settings;
        if (value.empty()) {
            problem(line_of("", key), "`" + key + "` has no value; write one after the `=` or leave the key out");
            return;
        }
        // Shared by the on/off keys. On a wrong word neither the flag nor the record changes, and
        // on_off has noted the problem.
        const auto set_flag = [&](bool& flag) {
            if (const auto on = on_off(key, value)) {
                flag = *on;
                written_[key] = *on ? "on" : "off";
            }
        };
        if (key == "strict_presses") {
            set_flag(s.strict_presses);
        } else if (key == "keyboard") {
            set_flag(s.keyboard);
        } else if (key == "practice") {
            set_flag(s.practice);
        } else if (key == "practice_feedback") {
            set_flag(s.practice_feedback);
        } else if (key == "fullscreen") {
            set_flag(s.fullscreen);
        } else if (key == "raw_audio") {
            set_flag(s.raw_audio);
        } else if (key == "picture_shape") {
            // The word is tested before anything is set, so a wrong one leaves the picture's shape
            // as it was.
            const std::string word = lowered(value);
            if (word != "stretch" && word != "keep")
                return wrong_value(key, value, {"stretch", "keep"});
            s.keep_picture_shape = word == "keep";
            written_[key] = word;
        } else if (key == "language") {
            const std::string word = lowered(value);
            if (word == "zh_tw")
                s.language = LabSettings::Language::chinese;
            else if (word == "en")
                s.language = LabSettings::Language::english;
            else if (word == "system")
                s.language = LabSettings::Language::system;
            else
                return wrong_value(key, value, {"zh_TW", "en", "system"});
            // Compared in lower case but recorded with its capitals, so `ZH_tw` is kept as
            // `zh_TW`. one_of could not do this, because it matches lower-case choices only.
            written_[key] = word == "zh_tw" ? "zh_TW" : word;
        } else if (key == "choice_keys") {
            std::vector<std::string> names;
            std::size_t start = 0;
            while (true) {
                const std::size_t comma = value.find(',', start);
                // At the last part there is no comma and the length comes out huge; substr cuts it
                // at the end of the value.
                names.push_back(trimmed(std::string_view(value).substr(start, comma - start)));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            // A trailing comma makes an empty part, which counts: `1,2,3,` has four names, and the
            // empty one is then refused by one_key.
            if (names.size() != 4) {
                problem(line_of("", key), "`choice_keys` names " + std::to_string(names.size()) +
                                              (names.size() == 1 ? " key" : " keys") +
                                              ": it takes four, for choices 1 to 4, separated by commas (1,2,3,4)");
                return;
            }
            // Filled completely before it is assigned, so a bad fourth key does not leave the
            // first three half in force.
            std::array<std::string, 4> keys;
            for (std::size_t i = 0; i < names.size(); ++i) {
                const auto name = one_key(key, names[i]);
                if (!name)
                    return;
                keys[i] = *name;
            }
            s.choice_keys = keys;
            written_[key] = joined({keys.begin(), keys.end()}, ",", ",");
        } else if (key == "next_key") {
            if (const auto name = one_key(key, value)) {
                s.next_key = *name;
                written_[key] = *name;
            }
        } else if (key == "instructions") {
            apply_instructions(value);
        } else if (key == "masker") {
            apply_masker(value);
        } else if (key == "masker_mode") {
            if (const auto mode = one_of(key, value, {"gated", "continuous"}))
                s.masker_mode = *mode == 0 ? LabSettings::MaskerMode::gated : LabSettings::MaskerMode::continuous;
        } else if (key == "masker_lead_ms") {
            whole_ms(key, value, 0, s.masker_lead_ms);
        } else if (key == "masker_lag_ms") {
            whole_ms(key, value, 0, s.masker_lag_ms);
        } else if (key == "masker_ramp_ms") {
            whole_ms(key, value, 0, s.masker_ramp_ms);
        } else if (key == "trigger_ms") {
            whole_ms(key, value, 1, s.trigger_ms);
        } else if (key == "snr_db") {
            // No SNR at all is something other than 0 dB, so the optional is emptied rather than
            // set to a number.
            if (lowered(value) == "quiet") {
                s.snr_db.reset();
                written_[key] = "quiet";
            } else if (const auto db = decibels(key, value, snr_limit_db, ", or quiet for no masker")) {
                s.snr_db = *db;
            }
        } else if (key == "speech_level_db") {
            if (const auto db = decibels(key, value, level_limit_db, ""))
                s.speech_level_db = *db;
        } else if (key == "masker_level_db") {
            if (const auto db = decibels(key, value, level_limit_db, ""))
                s.masker_level_db = *db;
        } else if (key == "level_reference") {
            if (const auto reference = one_of(key, value, {"rms", "active"}))
                s.level_reference =
                    *reference == 0 ? LabSettings::LevelReference::file_rms : LabSettings::LevelReference::active;
        } else if (key == "adapt") {
            if (const auto adapt = one_of(key, value, {"masker", "speech"}))
                s.adapt = *adapt == 0 ? LabSettings::Adapt::masker : LabSettings::Adapt::speech;
        } else if (key == "ear") {
            // Must stand in the same order as the words given to one_of, whose index picks the
            // entry.
            constexpr std::array ears{LabSettings::Ear::left, LabSettings::Ear::right, LabSettings::Ear::both};
            if (const auto ear = one_of(key, value, {"left", "right", "both"}))
                s.ear = ears[*ear];
        } else if (key == "masker_ear") {
            using E = LabSettings::MaskerEar;
            // In the order of the words below, as for `ear`; a word added to one list has to go to
            // the same place in the other.
            constexpr std::array ears{E::same, E::both, E::left, E::right, E::opposite};
            if (const auto ear = one_of(key, value, {"same", "both", "left", "right", "opposite"}))
                s.masker_ear = ears[*ear];
        } else if (key == "trigger_channel") {
            int channel = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), channel);
            // 0 is let through first; 1 and 2 are the ears' channels and fall below the least
            // channel.
            if (error != std::errc() || end != value.data() + value.size() ||
                (channel != 0 && (channel < trigger_least_channel || channel > trigger_most_channel))) {
                problem(line_of("", key), "`trigger_channel` cannot be `" + value + "`: it takes 0 (no trigger) or "
                                          "a channel beyond the two ears, from " +
                                          std::to_string(trigger_least_channel) + " to " +
                                          std::to_string(trigger_most_channel) + ", counted from 1");
                return;
            }
            s.trigger_channel = channel;
            written_[key] = std::to_string(channel);
        } else if (key == "track") {
            set_flag(s.track);
        } else if (key == "track_preset") {
            // Applied before every other key (see read_settings_file).
            if (const auto preset = one_of(key, value, {"hint", "aast"})) {
                s.track_preset = *preset == 0 ? "hint" : "aast";
                // Replaces the whole track rule, so a key of the track applied before it would be
                // lost.
                apply_preset(s.track_preset);
            }
        } else if (key == "track_rule") {
            apply_track_rule(value);
        } else if (key == "track_up_db" || key == "track_down_db") {
            // One branch for both steps: step_decibels checks and records under the key's own
            // name, and the assignment picks the field.
            if (const auto db = step_decibels(key, value))
                (key == "track_up_db" ? s.track_rule.up_db : s.track_rule.down_db) = *db;
        } else if (key == "track_steps_db") {
            apply_track_steps(value);
        } else if (key == "track_step_after") {
            apply_step_after(value);
        } else if (key == "track_start_db") {
            // Only checked against the general limit here. Whether the start lies between the
            // track's two bounds is left to finish_track, as those may come on later lines.
            if (const auto db = decibels(key, value, snr_limit_db, ""))
                s.track_rule.start_db = *db;
        } else if (key == "track_min_db") {
            if (const auto db = decibels(key, value, snr_limit_db, ""))
                s.track_rule.min_db = *db;
        } else if (key == "track_max_db") {
            if (const auto db = decibels(key, value, snr_limit_db, ""))
                s.track_rule.max_db = *db;
        } else if (key == "track_stop_reversals") {
            // A least of 0 is allowed for the three stopping counts, unlike for the steps' count,
            // which begins at 1.
            count(key, value, 0, s.track_rule.stop_reversals);
        } else if (key == "track_stop_trials") {
            count(key, value, 0, s.track_rule.stop_trials);
        } else if (key == "track_stop_errors") {
            count(key, value, 0, s.track_rule.stop_errors);
        } else if (key == "repeat_first_until_correct") {
            set_flag(s.track_rule.repeat_first_until_correct);
        } else if (key == "track_by") {
            // Taken as written, in its own case; nothing is looked up here to see whether such a
            // column exists.
            s.track_by = value;
            written_[key] = value;
        } else if (key == "track_estimate") {
            // The spec comes back in one spelling, which serves both as the setting and as the
            // record.
            if (const auto spec = estimator_spec(value)) {
                s.track_estimate = *spec;
                written_[key] = *spec;
            } else {
                problem(line_of("", key), "`track_estimate` cannot be `" + value +
                                              "` (it takes reversals:K, the mean of the last K reversals; "
                                              "trials:A, the mean of trials A to N+1; balanced:S, up and down "
                                              "reversals averaged apart after skipping S; or median-at-min-step)");
            }
        } else if (key == "feedback_ms") {
            int ms = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
            // Has its own range instead of using whole_ms, as the feedback may not be shorter than
            // 100 ms.
            if (error != std::errc() || end != value.data() + value.size() || ms < feedback_least_ms ||
                ms > feedback_most_ms) {
                problem(line_of("", key), "`feedback_ms` cannot be `" + value + "`: it takes a whole number of "
                                          "milliseconds from " + std::to_string(feedback_least_ms) + " to " +
                                          std::to_string(feedback_most_ms));
                return;
            }
            s.feedback_ms = ms;
            written_[key] = std::to_string(ms);
        }
    }

    // Shortest digits that read back as the same number: 4.0 gives `4` and 1.5 gives `1.5`.
    // Negative zero is turned into 0, so that no `-0` gets into a record or a message.
    static std::string db_text(double db)
    {
        std::array<char, 32> text{};
        const auto written = std::to_chars(text.data(), text.data() + text.size(), db == 0 ? 0.0 : db);
        return std::string(text.data(), written.ptr);
    }

    // A track's counts: reversals, trials, errors, a step's count.
    void count(const std::string& key, const std::string& value, int least, int& into)
    {
        // Ends the range of all the counts; the message is built from it.
        constexpr int most = 1000;
        int n = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (error != std::errc() || end != value.data() + value.size() || n < least || n > most) {
            problem(line_of("", key), "`" + key + "` cannot be `" + value + "`: it takes a whole number from " +
                                          std::to_string(least) + " to " + std::to_string(most));
            return;
        }
        into = n;
        written_[key] = std::to_string(n);
    }

    // A step of a track: more than 0, at most 20 dB.
    std::optional<double> step_decibels(const std::string& key, const std::string& value)
    {
        constexpr double most_step_db = 20;
        // A step must be above 0, because a track whose step is 0 would never move.
        const auto db = decibel_number(value);
        if (!db || *db <= 0 || *db > most_step_db) {
            // The comma is only a hint in the message; the value is refused either way.
            const bool comma = value.find(',') != std::string::npos;
            problem(line_of("", key), "`" + key + "` cannot be `" + value + "`: it takes a step of dB above 0 and "
                                          "at most 20" + (comma ? ", with a decimal point, not a comma" : ""));
            return std::nullopt;
        }
        written_[key] = db_text(*db);
        return *db;
    }

    // `<m>up-<n>down`: m wrong answers in a row move the level up, n right ones down.
    void apply_track_rule(const std::string& value)
    {
        // Reads the word in two halves. For `1up-2down` the first number is 1 and leaves
        // `up-2down`; three characters on, the second is 2 and leaves `down`, which must be all
        // that is left.
        const std::string key = "track_rule";
        const std::string word = lowered(value);
        int up = 0;
        int down = 0;
        const char* const first = word.data();
        const char* const last = word.data() + word.size();
        auto [after_up, up_error] = std::from_chars(first, last, up);
        bool good = up_error == std::errc() && std::string_view(after_up, last).starts_with("up-");
        if (good) {
            // Three characters for `up-`, which the line above has just found there, so the
            // pointer stays inside the word.
            const char* const downs = after_up + 3;
            const auto [after_down, down_error] = std::from_chars(downs, last, down);
            good = down_error == std::errc() && std::string_view(after_down, last) == "down";
        }
        // Limits each side to one digit from 1 to 9, so `10up-1down` and `0up-1down` are refused.
        if (!good || up < 1 || up > 9 || down < 1 || down > 9) {
            problem(line_of("", key), "`track_rule` cannot be `" + value +
                                          "`: it takes <m>up-<n>down with m and n from 1 to 9, e.g. 1up-2down "
                                          "(for a weighted track set track_up_db and track_down_db instead)");
            return;
        }
        TrackRule& rule = read_.settings.track_rule;
        rule.up = up;
        rule.down = down;
        // A rule of the file's own replaces a preset's weighted steps.
        if (!file_sets("track_up_db") && !file_sets("track_down_db")) {
            rule.up_db.reset();
            rule.down_db.reset();
            written_.erase("track_up_db");
            written_.erase("track_down_db");
        }
        written_[key] = std::to_string(up) + "up-" + std::to_string(down) + "down";
    }

    void apply_track_steps(const std::string& value)
    {
        // `4.0, 2` becomes the steps 4 and 2 and is recorded as `4,2`. The comma parts the steps,
        // so a decimal comma cannot be told from it: `1,5` means two steps.
        const std::string key = "track_steps_db";
        std::vector<double> steps;
        std::string spelled;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = value.find(',', start);
            const std::string part = trimmed(std::string_view(value).substr(
                start, comma == std::string::npos ? std::string::npos : comma - start));
            const auto db = decibel_number(part);
            // One bad part refuses the whole list; an empty part, as after a trailing comma, is
            // bad too.
            if (!db || *db <= 0 || *db > 20) {
                problem(line_of("", key), "`track_steps_db` cannot be `" + value +
                                              "`: it takes steps of dB above 0 and at most 20, parted by commas "
                                              "and each with a decimal point (4,2 or 4,2,1.5)");
                return;
            }
            steps.push_back(*db);
            spelled += (spelled.empty() ? "" : ",") + db_text(*db);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        // Assigned only after each part has passed, so a refused list leaves the former steps in
        // force.
        read_.settings.track_rule.steps_db = std::move(steps);
        written_[key] = spelled;
    }

    // `N reversals` or `N trials`; a number alone counts reversals.
    void apply_step_after(const std::string& value)
    {
        const std::string key = "track_step_after";
        const std::string word = lowered(value);
        int n = 0;
        // Stops after the digits and leaves the unit: `3 trials` gives 3 and, once trimmed,
        // `trials`. With no number at all the error code makes the value bad.
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), n);
        const std::string unit = trimmed(std::string_view(end, word.data() + word.size()));
        TrackRule::StepAfter kind = TrackRule::StepAfter::reversals;
        bool good = error == std::errc() && n >= 1 && n <= 1000;
        // Singular and plural are both taken, and no unit means reversals, so `2` is recorded as
        // `2 reversals`.
        if (unit == "trials" || unit == "trial")
            kind = TrackRule::StepAfter::trials;
        else if (!unit.empty() && unit != "reversals" && unit != "reversal")
            good = false;
        if (!good) {
            problem(line_of("", key), "`track_step_after` cannot be `" + value +
                                          "`: it takes a whole number from 1 to 1000 and `reversals` or "
                                          "`trials` (2 reversals, 3 trials)");
            return;
        }
        TrackRule& rule = read_.settings.track_rule;
        rule.step_after = n;
        rule.step_after_kind = kind;
        written_[key] = step_after_text(rule);
    }

    // Uses the plural even for 1; apply_step_after accepts that, so the text can be read back.
    static std::string step_after_text(const TrackRule& rule)
    {
        return std::to_string(rule.step_after) +
               (rule.step_after_kind == TrackRule::StepAfter::trials ? " trials" : " reversals");
    }

    // Brings an estimate to one spelling, `Reversals: 6` to `reversals:6`, or returns nothing. It
    // reports no problem itself; that is left to the caller, who has the key and the original
    // value.
    static std::optional<std::string> estimator_spec(const std::string& value)
    {
        const std::string word = lowered(value);
        if (word == "median-at-min-step")
            return word;
        // Without a colon only `median-at-min-step` is valid, and that has been dealt with above.
        const auto colon = word.find(':');
        if (colon == std::string::npos)
            return std::nullopt;
        const std::string kind = trimmed(std::string_view(word).substr(0, colon));
        const std::string number = trimmed(std::string_view(word).substr(colon + 1));
        int n = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
        // Only the upper limit is common to all kinds. The lower one depends on the kind and is
        // tested below, where negative numbers fall out as well.
        if (error != std::errc() || end != number.data() + number.size() || n > 1000)
            return std::nullopt;
        // Skipping none is a balanced estimate; a mean of no reversals or from trial 0 is none.
        if ((kind == "reversals" || kind == "trials") && n >= 1)
            return kind + ":" + std::to_string(n);
        if (kind == "balanced" && n >= 0)
            return kind + ":" + std::to_string(n);
        return std::nullopt;
    }

    // A preset's values, as if each were written in the file (the file's
    // own keys are applied after it, over them).
    void apply_preset(const std::string& name)
    {
        LabSettings& s = read_.settings;
        // Starts from a fresh rule, not from the current one, so that a preset means the same
        // whatever the settings held before.
        TrackRule rule;
        if (name == "hint") {
            // 1-up/1-down, 4 dB for the first three moves and 2 dB from the
            // fourth trial's; the mean of trials 5 to N+1 over 20 trials.
            rule.steps_db = {4, 2};
            rule.step_after_kind = TrackRule::StepAfter::trials;
            rule.step_after = 3;
            rule.stop_trials = 20;
            // Must be in the spelling that estimator_spec returns, as nothing checks it on this
            // way in.
            s.track_estimate = "trials:5";
        } else {
            // Weighted: down 2 dB after a right answer, up 4 dB after a wrong
            // one, over until the seventh error.
            rule.up_db = 4;
            rule.down_db = 2;
            rule.stop_errors = 7;
            s.track_estimate = "reversals:6";
        }
        s.track_rule = rule;
    }

    // Tells what the file says, not what is in force: a preset's value does not count, but a line
    // whose value was refused does. written_ could not answer this, as it holds accepted values
    // only.
    bool file_sets(const std::string& key) const
    {
        return std::any_of(raw_.begin(), raw_.end(),
                           [&](const RawLine& raw) { return raw.section.empty() && raw.key == key; });
    }

    // With a track on, every value of its rule as the data file must give
    // it to recompute the track, the defaults' and the preset's alike.
    void track_in_force()
    {
        const LabSettings& s = read_.settings;
        const TrackRule& rule = s.track_rule;
        // Both steps must be there. With only one of them the rule is recorded as an ordinary
        // up-down rule, and finish_track has already reported the lone step.
        const bool weighted = rule.up_db && rule.down_db;
        if (weighted) {
            written_["track_up_db"] = db_text(*rule.up_db);
            written_["track_down_db"] = db_text(*rule.down_db);
            // A weighted track does not use the rule and its step sizes, so they are taken out of
            // the record even if the file set them.
            written_.erase("track_rule");
            written_.erase("track_steps_db");
            written_.erase("track_step_after");
        } else {
            // Built from the rule itself, so values that the file never named are recorded in the
            // same spelling as those it did.
            written_["track_rule"] = std::to_string(rule.up) + "up-" + std::to_string(rule.down) + "down";
            std::string steps;
            for (const double step : rule.steps_db)
                steps += (steps.empty() ? "" : ",") + db_text(step);
            written_["track_steps_db"] = steps;
            written_["track_step_after"] = step_after_text(rule);
        }
        written_["track_start_db"] = db_text(rule.start_db);
        written_["track_min_db"] = db_text(rule.min_db);
        written_["track_max_db"] = db_text(rule.max_db);
        written_["track_stop_reversals"] = std::to_string(rule.stop_reversals);
        written_["track_stop_trials"] = std::to_string(rule.stop_trials);
        written_["track_stop_errors"] = std::to_string(rule.stop_errors);
        written_["repeat_first_until_correct"] = rule.repeat_first_until_correct ? "on" : "off";
        written_["track_estimate"] = s.track_estimate;
    }

    // What holds between the track's keys.
    void finish_track()
    {
        // Runs after the last key, as each check here compares values from different lines. All
        // but the last one are made even with the track off, so mistakes show before it is
        // switched on.
        LabSettings& s = read_.settings;
        TrackRule& rule = s.track_rule;
        const bool up_set = file_sets("track_up_db");
        const bool down_set = file_sets("track_down_db");
        // One step alone is a problem only if the other is not there from elsewhere: with
        // `track_preset = aast`, setting just `track_up_db` is fine, since the preset supplies the
        // 2 dB down.
        if (up_set != down_set && !(rule.up_db && rule.down_db)) {
            const std::string key = up_set ? "track_up_db" : "track_down_db";
            problem(line_of("", key), "`" + key + "` is set without `" +
                                          (up_set ? std::string("track_down_db") : std::string("track_up_db")) +
                                          "`: a weighted track takes both steps");
        }
        if (file_sets("track_rule") && (up_set || down_set))
            problem(line_of("", "track_rule"), "`track_rule` and the weighted steps `track_up_db` and "
                                               "`track_down_db` are both set: a track takes one or the other");
        // The start is compared only with bounds in the right order, so a reversed pair gives one
        // problem and not two.
        if (rule.min_db >= rule.max_db) {
            const std::string key = file_sets("track_min_db") ? "track_min_db" : "track_max_db";
            problem(line_of("", key), "`track_min_db` (" + db_text(rule.min_db) + ") must be below `track_max_db` (" +
                                          db_text(rule.max_db) + ")");
        } else if (rule.start_db < rule.min_db || rule.start_db > rule.max_db) {
            // Points at the start if the file sets it, and otherwise at the bound that leaves the
            // start outside.
            const std::string key = file_sets("track_start_db") ? "track_start_db"
                                    : rule.start_db > rule.max_db   ? "track_max_db"
                                                                    : "track_min_db";
            problem(line_of("", key), "`track_start_db` (" + db_text(rule.start_db) +
                                                      ") lies outside track_min_db to track_max_db (" +
                                                      db_text(rule.min_db) + " to " + db_text(rule.max_db) + ")");
        }
        if (!s.track)
            return;
        // The track sets every presentation's SNR; a study-wide one besides it would be overruled unseen.
        if (file_sets("snr_db") && s.snr_db)
            problem(line_of("", "snr_db"), "`snr_db` is set for the study, but `track = on` sets each "
                                           "presentation's SNR: leave `snr_db` out");
        // Comes last and only with the track on, so that a study without a track does not get the
        // track's values in its record.
        track_in_force();
    }

    void apply_instructions(const std::string& value)
    {
        const std::string key = "instructions";
        // A lab on Windows writes docs\intro.png; the same file must be found
        // wherever the task folder is copied.
        std::string portable = value;
        std::replace(portable.begin(), portable.end(), '\\', '/');
        // Made from the text with forward slashes, which serve as separators on Windows as well.
        const std::filesystem::path name = utf8_path(portable);
        // Only the last part of the path is tested. In `v1.2/intro` the dot belongs to the folder,
        // and the whole text would give the extension `2/intro`.
        if (!instructions_kind_of(path_utf8(name.filename()))) {
            problem(line_of("", key), "`instructions` names `" + value +
                                          "`, which is neither a text file (.txt, UTF-8) nor a picture (.png, "
                                          ".jpg, .jpeg, .bmp)");
            return;
        }
        // C:\ names no folder off Windows, but is no more the task folder there.
        const bool drive =
            portable.size() >= 2 && portable[1] == ':' && std::isalpha(static_cast<unsigned char>(portable[0]));
        // Each test catches a form that others miss: on Windows `/a.txt` has a root folder but is
        // not absolute, and off Windows `C:` is an ordinary name, so the drive is found from the
        // text. Joined to the task folder, an absolute path would replace it.
        if (drive || name.is_absolute() || name.has_root_name() || name.has_root_directory()) {
            problem(line_of("", key), "`instructions` names `" + value +
                                          "`: it takes a file of the task folder, named relative to it");
            return;
        }
        std::error_code error;
        const std::filesystem::path path = utf8_path(dir_) / name;
        // Takes an error code, so a folder that is missing or closed to the user counts as no file
        // instead of throwing.
        if (!std::filesystem::is_regular_file(path, error)) {
            problem(line_of("", key), "`instructions` names `" + value + "`, which is not a file in the task folder" +
                                          nearest_file(name));
            return;
        }
        read_.settings.instructions = portable;
        written_[key] = value;
    }

    void apply_masker(const std::string& value)
    {
        const std::string key = "masker";
        std::string portable = value;
        // Same treatment as for the instructions' path, but the name is relative to the sound
        // folder, and its extension is not looked at.
        std::replace(portable.begin(), portable.end(), '\\', '/');
        const std::filesystem::path name = utf8_path(portable);
        const bool drive =
            portable.size() >= 2 && portable[1] == ':' && std::isalpha(static_cast<unsigned char>(portable[0]));
        // Tested before the join below, in which an absolute name would push out the sound folder.
        if (drive || name.is_absolute() || name.has_root_name() || name.has_root_directory()) {
            problem(line_of("", key), "`masker` names `" + value + "`: it takes a sound file of the folder " +
                                          std::string(sound_folder) + ", named relative to it");
            return;
        }
        // Found now, so that a misspelt name stops the task before its first
        // item rather than failing every presentation.
        const std::filesystem::path in_folder = utf8_path(std::string(sound_folder)) / name;
        std::error_code error;
        // Looks in the sound folder of the task folder: `noise.wav` is sought as
        // `picwav/noise.wav`.
        if (!std::filesystem::is_regular_file(utf8_path(dir_) / in_folder, error)) {
            problem(line_of("", key), "`masker` names `" + value + "`, which is not a file in the folder " +
                                          std::string(sound_folder) + " of the task folder" +
                                          nearest_file(in_folder));
            return;
        }
        // Kept without the sound folder in front, so whoever opens the file has to add it.
        read_.settings.masker = portable;
        written_[key] = portable;
    }

    // A file of the task folder whose name is near `wanted`'s, for a hint.
    std::string nearest_file(const std::filesystem::path& wanted) const
    {
        std::vector<std::string> names;
        std::error_code error;
        // Searches the folder that the wanted name points into, so a slip in `docs/intor.txt` is
        // compared with the names in `docs`. The hint gives the file's name alone, without the
        // folder.
        const std::filesystem::path folder = (utf8_path(dir_) / wanted).parent_path();
        // With error codes throughout, a folder that cannot be listed ends the loop; with no names
        // gathered there is then simply no hint.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            names.push_back(path_utf8(it->path().filename()));
        return did_you_mean(path_utf8(wanted.filename()), names);
    }

    // All key lines, repeated ones and those under other headings included, as the look-ups by
    // line need them.
    std::vector<RawLine> raw_;
    // Belongs to the caller; settings and problems go straight into it.
    SettingsRead& read_;
    // The task folder, against which the paths of instructions and masker are checked.
    std::string dir_;
    std::map<std::string, std::string> written_;  // key, its value in one spelling
};

}  // namespace

// The names that take accepts, in the order in which in_force lists them. A new key goes here and
// needs its own branch in Reader::apply.
const std::vector<std::string>& settings_keys()
{
    static const std::vector<std::string> keys{
        "strict_presses", "picture_shape", "keyboard",     "choice_keys",      "next_key",   "language",
        "instructions",   "practice",      "practice_feedback", "feedback_ms", "fullscreen", "raw_audio",
        "masker", "masker_mode", "masker_lead_ms", "masker_lag_ms", "masker_ramp_ms", "snr_db",
        "level_reference", "adapt", "speech_level_db", "masker_level_db", "ear", "masker_ear",
        "trigger_channel", "trigger_ms", "track", "track_preset", "track_rule", "track_up_db", "track_down_db",
        "track_steps_db", "track_step_after", "track_start_db", "track_min_db", "track_max_db",
        "track_stop_reversals", "track_stop_trials", "track_stop_errors", "repeat_first_until_correct",
        "track_by", "track_estimate"};
    return keys;
}

std::optional<std::string> key_name(std::string_view written)
{
    // A single byte stands for itself, with letters in upper case, so `a` and `A` are one key. A
    // character outside ASCII has several bytes and falls through to the names, where it finds
    // none.
    if (written.size() == 1) {
        const char c = written.front();
        if (c >= 'a' && c <= 'z')
            return std::string(1, static_cast<char>(c - 'a' + 'A'));
        // Printable ASCII but the blank and the comma, which separates the keys.
        if (c > ' ' && c < 0x7F && c != ',')
            return std::string(1, c);
        return std::nullopt;
    }
    // The longer names match in any case, but come back as named_keys spells them: `space` gives
    // `Space`.
    const std::string word = lowered(written);
    for (const std::string& name : named_keys())
        if (word == lowered(name))
            return name;
    for (const char* prefix : {"num", "numpad", "keypad", "kp"}) {
        const std::string start = prefix;
        // The length must fit exactly, so that `num` does not claim `numpad5`; `kp5` and `Keypad5`
        // both give `Num+5`.
        if (word.size() == start.size() + 1 && word.starts_with(start) && word.back() >= '0' && word.back() <= '9')
            return "Num+" + std::string(1, word.back());
    }
    return std::nullopt;
}

// Leaves it to the caller whether a problem is fatal: whatever is wrong with the file comes back
// in the list. Unless the whole file was unusable, the settings hold the accepted values over the
// defaults.
SettingsRead read_settings_file(const std::string& dir)
{
    SettingsRead read;
    const std::filesystem::path path = utf8_path(dir) / utf8_path(settings_file);
    std::error_code error;
    // No file means the defaults and no problem. If even this question fails, the code goes on, so
    // that the attempt to read can tell the reason.
    if (!std::filesystem::exists(path, error) && !error)
        return read;
    read.exists = true;
    if (std::filesystem::is_directory(path, error)) {
        read.problems.push_back({0, "is a folder, not a settings file"});
        return read;
    }
    const ReadResult raw = read_whole_file(path);
    if (raw.error != 0) {
        read.problems.push_back({0, "cannot be read: " + system_reason(raw.error)});
        return read;
    }
    // Checked before the text is split, so that the later steps and the messages that quote the
    // file deal with valid UTF-8 only.
    if (const std::size_t line = detail::first_invalid_utf8_line(raw.content); line != 0) {
        read.problems.push_back({line, "is not UTF-8 text: save it in Notepad with the encoding UTF-8"});
        return read;
    }
    const std::string_view text = detail::skip_bom(raw.content);

    std::vector<std::pair<std::size_t, std::string>> strays;
    const std::vector<RawLine> lines = raw_keys(text, strays);
    // Gets a copy of the lines, because the loops below go through them while the Reader looks
    // things up in its own.
    Reader reader(lines, read, dir);
    for (const auto& [line, content] : strays) {
        std::string problem = "`" + content + "` is no setting: a line is key = value, or a comment after ; or #";
        // "strict_presses on": the `=` left out.
        if (const auto blank = content.find_first_of(" \t"); blank != std::string::npos)
            problem += "; did you mean `" + content.substr(0, blank) + " = " +
                       trimmed(std::string_view(content).substr(blank)) + "`?";
        read.problems.push_back({line, problem});
    }
    // Holds heading and key together, so a key under a foreign heading does not hide the same key
    // at the top. Only the first line of each pair is passed on, and take finds the repeats
    // itself.
    std::set<std::pair<std::string, std::string>> seen;
    // A preset's values first, so that the file's own keys go over them.
    for (const RawLine& line : lines)
        if (line.key == "track_preset" && seen.emplace(line.section, line.key).second)
            reader.take(line);
    // Skips the preset's line, which the loop above has already put into `seen`.
    for (const RawLine& line : lines)
        if (seen.emplace(line.section, line.key).second)
            reader.take(line);
    reader.finish();
    // The stray lines and the keys' relations are found apart; the problems go by line.
    std::stable_sort(read.problems.begin(), read.problems.end(),
                     [](const SettingsProblem& a, const SettingsProblem& b) { return a.line < b.line; });
    // Left empty when there is any problem, so that a partly applied file is not recorded as if it
    // were in force.
    read.settings.in_force = read.problems.empty() ? reader.in_force() : std::string();
    return read;
}

std::string format_problem(const SettingsProblem& problem)
{
    std::string line(settings_file);
    line += ": ";
    if (problem.line != 0)
        line += "line " + std::to_string(problem.line) + ": ";
    return line + problem.text;
}

LabSettings load_lab_settings(const std::string& dir)
{
    // The strict way in: a missing file still gives the defaults, but a single problem means that
    // no settings are returned.
    SettingsRead read = read_settings_file(dir);
    if (read.problems.empty())
        return std::move(read.settings);
    std::string what;
    // All the problems go into one message, each on its own line, so that they can be mended in
    // one go.
    for (const SettingsProblem& problem : read.problems)
        what += (what.empty() ? "" : "\n") + format_problem(problem);
    throw SettingsError(what);
}

}  // namespace tovrin::taskfiles
