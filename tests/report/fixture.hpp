#pragma once

#include <cstdio>
#include <string>

namespace tovrin::testing {

// Two sessions with known figures. The older one (07:30 UTC, though its
// local time reads later) comes first under a header of an older version
// that lacks the last columns; the newer one (08:00 UTC) under a header
// with two columns this reader does not know.
//
// Session S1 (newer): presses 6; scored 3 (items 1 and 3 correct, item 2
// wrong with 圓形.png), so 2 of 3 (66.7%); not scored: 1 before the
// pictures (item 4), 1 on the placeholders (item 2 again), 1 after the
// failed presentation 6; 1 without a press (item 5). Reaction times of
// scored responses 500, 600 (correct) and 700 (wrong): median 600,
// quartiles 550 and 650. Six presentations with sound times, one 3.5 ms
// late and broken up twice.
//
// Session S2 (older): items 1 correct (400 ms) and 2 wrong with 圓形.png
// (800 ms), every sound within 1 ms.
inline const std::string two_sessions =
    "session,subject,item_list,presentation,item,sound,picture1,picture2,picture3,picture4,answer,"
    "event,choice,chosen_picture,correct,response_number,pictures_shown,rt_ms,onset_ms,sound_ms,"
    "pictures_ms\r\n"
    "2026-12-15T09:30:00+02:00,S2,tovrin.csv,1,1,a.wav,方形.png,圓形.png,星形.png,心形.png,2,"
    "response,2,圓形.png,Y,1,Y,400.0,1000.0,700.0,8.0\r\n"
    "2026-12-15T09:30:00+02:00,S2,tovrin.csv,2,2,b.wav,三角形.png,圓形.png,星形.png,方形.png,4,"
    "response,2,圓形.png,N,1,Y,800.0,1000.3,700.0,9.0\r\n"
    "session,subject,item_list,presentation,item,sound,picture1,picture2,picture3,picture4,answer,"
    "event,choice,chosen_picture,correct,response_number,pictures_shown,rt_ms,onset_ms,sound_ms,"
    "pictures_ms,underflows,time,reason,target_picture,program_version\r\n"
    "2026-12-15T09:00:00+01:00,S1,tovrin.csv,1,1,a.wav,方形.png,圓形.png,星形.png,心形.png,2,"
    "response,2,圓形.png,Y,1,Y,500.0,1000.2,700.0,10.0,0,2026-12-15T09:00:05.000+01:00,,圓形.png,0.2\r\n"
    "2026-12-15T09:00:00+01:00,S1,tovrin.csv,2,2,b.wav,三角形.png,圓形.png,星形.png,方形.png,4,"
    "response,2,圓形.png,N,1,Y,700.0,999.5,700.0,20.0,0,2026-12-15T09:00:09.000+01:00,,方形.png,0.2\r\n"
    "2026-12-15T09:00:00+01:00,S1,tovrin.csv,2,2,b.wav,三角形.png,圓形.png,星形.png,方形.png,4,"
    "response,4,方形.png,Y,2,N,900.0,999.5,700.0,20.0,0,2026-12-15T09:00:09.200+01:00,,方形.png,0.2\r\n"
    "2026-12-15T09:00:00+01:00,S1,tovrin.csv,3,3,c.wav,三角形.png,星形.png,菱形.png,圓形.png,1,"
    "response,1,三角形.png,Y,1,Y,600.0,1003.5,700.0,30.0,2,2026-12-15T09:00:13.000+01:00,,三角形.png,0.2\r\n"
    "2026-12-15T09:00:00+01:00,S1,tovrin.csv,4,4,d.wav,心形.png,六邊形.png,星形.png,方形.png,3,"
    "response,3,星形.png,Y,1,N,-150.0,1000.0,700.0,15.0,0,2026-12-15T09:00:17.000+01:00,,星形.png,0.2\r\n"
    "2026-12-15T09:00:00+01:00,S1,tovrin.csv,5,5,e.wav,菱形.png,十字形.png,心形.png,三角形.png,3,"
    "no response,,,,,,,1000.1,700.0,12.0,0,,,心形.png,0.2\r\n"
    "2026-12-15T09:00:00+01:00,S1,tovrin.csv,6,6,f.wav,菱形.png,六邊形.png,圓形.png,星形.png,1,"
    "failed,,,,,,,1000.0,700.0,,0,,\"pic/菱形.png: cannot be read, the file is empty\",菱形.png,0.2\r\n"
    "2026-12-15T09:00:00+01:00,S1,tovrin.csv,6,6,f.wav,菱形.png,六邊形.png,圓形.png,星形.png,1,"
    "response,1,菱形.png,Y,1,N,,1000.0,700.0,,0,2026-12-15T09:00:25.000+01:00,,菱形.png,0.2\r\n";

// Two subjects' sessions of an item list with further columns: `speaker`
// (f1, m1), `practice` (items p1 and p2 of A's session), `block` (1 on
// every row, so no condition), `recording` (file names, so none), and
// `snr`, which B's earlier session lacked, so that A's later one keeps it
// in other_columns (-5, 5, 10; 0 for the practice items), as it keeps the
// settings of a file begun before their column: practice=on.
//
// A: practice p1 right (900 ms) and p2 wrong (950 ms); then items 1 (snr
// -5, f1) right 600, 2 (-5, m1) wrong 800, 3 (5, f1) right 500, 4 (5, m1)
// right 700 and pressed again on the placeholders, 5 (10, f1) without a
// press. B: items 1 (f1) right 400, 2 (m1) wrong 1000.
inline const std::string by_condition =
    "session,subject,item_list,presentation,item,sound,picture1,picture2,picture3,picture4,answer,"
    "event,choice,chosen_picture,correct,response_number,pictures_shown,rt_ms,onset_ms,other_columns,"
    "block,practice,recording,speaker\r\n"
    "2026-12-15T10:00:00+00:00,B,tovrin.csv,1,1,a.wav,方形.png,圓形.png,星形.png,心形.png,2,"
    "response,2,圓形.png,Y,1,Y,400.0,1000.0,,1,0,a.wav,f1\r\n"
    "2026-12-15T10:00:00+00:00,B,tovrin.csv,2,2,b.wav,方形.png,圓形.png,星形.png,心形.png,4,"
    "response,2,圓形.png,N,1,Y,1000.0,1000.0,,1,0,b.wav,m1\r\n"
    "2026-12-16T10:00:00+00:00,A,tovrin.csv,1,p1,p1.wav,方形.png,圓形.png,星形.png,心形.png,2,"
    "response,2,圓形.png,Y,1,Y,900.0,1000.0,\"{\"\"settings\"\":\"\"practice=on\"\",\"\"snr\"\":\"\"0\"\"}\",1,1,p1.wav,f1\r\n"
    "2026-12-16T10:00:00+00:00,A,tovrin.csv,2,p2,p2.wav,方形.png,圓形.png,星形.png,心形.png,2,"
    "response,1,方形.png,N,1,Y,950.0,1000.0,\"{\"\"settings\"\":\"\"practice=on\"\",\"\"snr\"\":\"\"0\"\"}\",1,1,p2.wav,m1\r\n"
    "2026-12-16T10:00:00+00:00,A,tovrin.csv,3,1,a.wav,方形.png,圓形.png,星形.png,心形.png,2,"
    "response,2,圓形.png,Y,1,Y,600.0,1000.0,\"{\"\"settings\"\":\"\"practice=on\"\",\"\"snr\"\":\"\"-5\"\"}\",1,0,a.wav,f1\r\n"
    "2026-12-16T10:00:00+00:00,A,tovrin.csv,4,2,b.wav,方形.png,圓形.png,星形.png,心形.png,4,"
    "response,2,圓形.png,N,1,Y,800.0,1000.0,\"{\"\"settings\"\":\"\"practice=on\"\",\"\"snr\"\":\"\"-5\"\"}\",1,0,b.wav,m1\r\n"
    "2026-12-16T10:00:00+00:00,A,tovrin.csv,5,3,c.wav,方形.png,圓形.png,星形.png,心形.png,1,"
    "response,1,方形.png,Y,1,Y,500.0,1000.0,\"{\"\"settings\"\":\"\"practice=on\"\",\"\"snr\"\":\"\"5\"\"}\",1,0,c.wav,f1\r\n"
    "2026-12-16T10:00:00+00:00,A,tovrin.csv,6,4,d.wav,方形.png,圓形.png,星形.png,心形.png,3,"
    "response,3,星形.png,Y,1,Y,700.0,1000.0,\"{\"\"settings\"\":\"\"practice=on\"\",\"\"snr\"\":\"\"5\"\"}\",1,0,d.wav,m1\r\n"
    "2026-12-16T10:00:00+00:00,A,tovrin.csv,6,4,d.wav,方形.png,圓形.png,星形.png,心形.png,3,"
    "response,3,星形.png,Y,2,N,900.0,1000.0,\"{\"\"settings\"\":\"\"practice=on\"\",\"\"snr\"\":\"\"5\"\"}\",1,0,d.wav,m1\r\n"
    "2026-12-16T10:00:00+00:00,A,tovrin.csv,7,5,e.wav,方形.png,圓形.png,星形.png,心形.png,3,"
    "no response,,,,,,,1000.0,\"{\"\"settings\"\":\"\"practice=on\"\",\"\"snr\"\":\"\"10\"\"}\",1,0,e.wav,f1\r\n";

// Rows of a study in noise, under a header with the sound's columns. One
// row: `snr` as written, `correct` Y or N, `event` and `first` (a first
// press with the pictures up) for the presses that are not scored, then
// the level's cells and the item list's further cells.
inline std::string noise_row(const std::string& subject, int presentation, const std::string& snr,
                             const std::string& correct, const std::string& levels, const std::string& list_cells,
                             const std::string& event = "response", bool first = true)
{
    const std::string scored = event == "response" ? correct + (first ? ",1,Y" : ",2,N") : ",,N";
    return "2027-01-03T10:00:00+00:00," + subject + ",words.csv," + std::to_string(presentation) + "," +
           std::to_string(presentation) + ",w.wav,a.png,b.png,c.png,d.png,1," + event + ",1,a.png," + scored +
           ",700.0,1000.0,practice=on,painted," + snr + "," + levels +
           (list_cells.empty() ? "" : "," + list_cells) + "\r\n";
}

inline const std::string noise_columns =
    "session,subject,item_list,presentation,item,sound,picture1,picture2,picture3,picture4,answer,"
    "event,choice,chosen_picture,correct,response_number,pictures_shown,rt_ms,onset_ms,settings,"
    "pictures_stamp,snr_db,speech_level_db,masker_level_db,level_unit,masker,masker_start_s,ear,"
    "clipped_samples,calibration";

// Subject A (dB SPL through a calibration, the item list's `condition`):
// babble -6 dB 1 of 4, 0 dB 3 of 4, +6 dB 4 of 4, quiet 2 of 2; ssn -6 dB
// 0 of 2, +6 dB 2 of 2. Not counted: a practice item at -6 dB (right), an
// early press at 0 dB and a second press at +6 dB. Subject B (dBFS, no
// condition column, under a header further down): -3 dB 2 of 3, +3 dB 3 of
// 3.
inline std::string in_noise()
{
    const std::string spl = "65.00,,dB SPL,babble.wav,0.250000,both,0,\"TDH-39 left, 2027-01-02\"";
    const std::string fs = "-20.00,,dBFS,noise.wav,1.500000,left,0,";
    std::string text = noise_columns + ",condition,practice\r\n";
    int n = 0;
    const auto a = [&](const std::string& snr, const char* correct, const char* condition,
                       const std::string& event = "response", bool first = true, const char* practice = "0") {
        const std::string levels = snr.empty() ? "65.00,,dB SPL,,,both,0,\"TDH-39 left, 2027-01-02\"" : spl;
        text += noise_row("A", ++n, snr, correct, levels, std::string(condition) + "," + practice, event, first);
    };
    a("-6.00", "Y", "babble", "response", true, "1");
    for (const char* correct : {"Y", "N", "N", "N"})
        a("-6.00", correct, "babble");
    for (const char* correct : {"Y", "Y", "N", "Y"})
        a("0.00", correct, "babble");
    a("0.00", "", "babble", "early press");
    for (int i = 0; i < 4; ++i)
        a("6.00", "Y", "babble");
    a("6.00", "N", "babble", "response", false);
    a("", "Y", "babble");
    a("", "Y", "babble");
    a("-6.00", "N", "ssn");
    a("-6.00", "N", "ssn");
    a("6.00", "Y", "ssn");
    a("6.00", "Y", "ssn");
    text += noise_columns + "\r\n";
    for (const char* correct : {"Y", "N", "Y"})
        text += noise_row("B", ++n, "-3.00", correct, fs, "");
    for (int i = 0; i < 3; ++i)
        text += noise_row("B", ++n, "3.00", "Y", fs, "");
    return text;
}

// A 1-up/1-down track in 2 dB steps from +4 dB, worked out by hand:
// trial  1  2  3  4  5  6  7  8  9 10 (11)
// SNR    4  2  0  2  0  2  4  2  0  2  (0)
// right  Y  Y  N  Y  N  N  Y  Y  N  Y
// reversals at trials 3 (0, up), 4 (2, down), 5 (0, up), 7 (4, down),
// 9 (0, up) and 10 (2, down).
struct Move {
    double snr;
    bool correct;
    bool reversal;
};
inline constexpr Move hand_track[] = {{4, true, false}, {2, true, false}, {0, false, true}, {2, true, true},
                               {0, false, true}, {2, false, false}, {4, true, true}, {2, true, false},
                               {0, false, true}, {2, true, true}};

inline const std::string track_settings =
    "track=on;track_rule=1up-1down;track_steps_db=2;track_min_db=-10;track_max_db=10;track_estimate=reversals:4";
inline const std::string track_header =
    "session,subject,item_list,presentation,event,reason,correct,settings,snr_db,level_unit,track,track_trial,"
    "step_db,direction,reversal,saturated,track_estimate_db,track_estimator,track_next_db,track_sd_db,"
    "track_target\n";

// Subject A's track ends with the figures the report finds; B's session
// is cut off after trial 7; C's end row gives another estimate; D's rows
// carry no track.
inline std::string track_file()
{
    std::string text = track_header;
    const auto rows = [&](const std::string& subject, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const Move& m = hand_track[i];
            char snr[16];
            std::snprintf(snr, sizeof snr, "%.2f", m.snr);
            text += "2027-01-03T10:00:00+00:00," + subject + ",tovrin.csv," + std::to_string(i + 1) +
                    ",response,," + (m.correct ? "Y" : "N") + "," + track_settings + "," + snr + ",dBFS,talker 1," +
                    std::to_string(i + 1) + ",2.00," + (m.correct ? "down" : "up") + "," +
                    (m.reversal ? "Y" : "") + ",,,,,,\n";
        }
    };
    rows("A", 10);
    text += "2027-01-03T10:00:00+00:00,A,tovrin.csv,,track end,,," + track_settings +
            ",,,talker 1,10,,,,,1.50,mean of last 4 reversals,0.00,1.66,50.0 % correct\n";
    rows("B", 7);
    rows("C", 10);
    text += "2027-01-03T10:00:00+00:00,C,tovrin.csv,,track end,,," + track_settings +
            ",,,talker 1,10,,,,,1.00,mean of last 4 reversals,0.00,1.66,50.0 % correct\n";
    text += "2027-01-03T10:00:00+00:00,D,tovrin.csv,1,response,,Y,,-3.00,dBFS,,,,,,,,,,,\n";
    return text;
}

}  // namespace tovrin::testing
