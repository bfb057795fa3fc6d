#pragma once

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

}  // namespace tovrin::testing
