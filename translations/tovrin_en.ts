<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_TW">
<context>
    <name>TaskStart</name>
    <message>
        <source>校準檔有誤</source>
        <translation>Errors in the calibration file</translation>
    </message>
    <message>
        <source>校準檔 tovrin-calibration.ini 有誤，作業無法開始：

%1</source>
        <translation>The calibration file tovrin-calibration.ini has errors; the task cannot start:

%1</translation>
    </message>
    <message>
        <source>設定檔有誤</source>
        <translation>Errors in the settings file</translation>
    </message>
    <message>
        <source>設定檔 tovrin.ini 有誤，作業無法開始：

%1</source>
        <translation>The settings file tovrin.ini has errors; the task cannot start:

%1</translation>
    </message>
    <message>
        <source>作業無法開始</source>
        <translation>The task cannot start</translation>
    </message>
    <message>
        <source>作業無法開始：

%1</source>
        <translation>The task cannot start:

%1</translation>
    </message>
</context>
<context>
    <name>tovrin::ui::AudioFormatDialog</name>
    <message>
        <source>設定</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Sampling frequency: </source>
        <translation>Sampling frequency: </translation>
    </message>
    <message>
        <source>int16 or float32: </source>
        <translation>int16 or float32: </translation>
    </message>
    <message>
        <source>音檔格式「%1」無法使用：只能是 int16 或 float32。在重新設定之前，每個項目的聲音都無法播放。</source>
        <translation>The sample format "%1" cannot be used: it must be int16 or float32. Until it is set again, no item's sound can play.</translation>
    </message>
    <message>
        <source>確定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>tovrin::ui::Guard</name>
    <message>
        <source>記錄檔寫入失敗</source>
        <translation>Could not write the log file</translation>
    </message>
    <message>
        <source>無法寫入記錄檔，這次的資料沒有記錄：
%1</source>
        <translation>The log file could not be written; nothing was recorded this time:
%1</translation>
    </message>
</context>
<context>
    <name>tovrin::ui::SetupMenus</name>
    <message>
        <source>Setup</source>
        <translation>Setup</translation>
    </message>
    <message>
        <source>設定受測者編號</source>
        <translation>Set subject ID</translation>
    </message>
    <message>
        <source>設定音檔格式</source>
        <translation>Set audio format</translation>
    </message>
    <message>
        <source>設定csv資料檔</source>
        <translation>Set CSV item list</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>使用說明</source>
        <translation>Instructions</translation>
    </message>
    <message>
        <source>版權</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>受測者編號</source>
        <translation>Subject ID</translation>
    </message>
    <message>
        <source>受測者編號(預設為000):</source>
        <translation>Subject ID (default 000):</translation>
    </message>
    <message>
        <source>受測者編號不可含有換行或其他控制字元，編號仍為 %1。</source>
        <translation>A subject ID cannot contain line breaks or other control characters. The subject ID is still %1.</translation>
    </message>
    <message>
        <source>編號ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>受測者編號為 %1 </source>
        <translation>The subject ID is %1 </translation>
    </message>
    <message>
        <source>資料檔名稱</source>
        <translation>Item list file name</translation>
    </message>
    <message>
        <source>csv資料檔名稱(預設為tovrin.csv):</source>
        <translation>CSV item list file name (default tovrin.csv):</translation>
    </message>
    <message>
        <source>設定新的csv資料檔名稱為 %1 !</source>
        <translation>New CSV item list: %1</translation>
    </message>
    <message>
        <source>注意事項</source>
        <translation>Notes</translation>
    </message>
    <message>
        <source>1.預設資料檔為tovrin.csv，需先在此檔中設定音檔名稱、四個選項圖片和答案(1-4)，並在picwav檔案夾中放相應音檔，並檢查或清空selkar.txt記錄檔(將附加反應資料)。
 2.csv檔可在notepad++可直接更改與儲存，若欲在notepad編寫，則用[另存為]，編碼選UTF8，再存檔。若欲在Excel中編寫，則程序較複雜，請另見說明文件。
 3.測試開始之前需先設定受試者編號，受試者編號會記錄於selkar.txt記錄檔中。</source>
        <translation>1. The default item list is tovrin.csv. First enter in it each item&apos;s sound file name, its four choice pictures and its answer (1-4), put the matching sound files in the picwav folder, and check or empty the log file selkar.txt (responses are appended to it).
 2. The CSV file can be edited and saved directly in Notepad++. To write it in Notepad, use [Save As], choose the encoding UTF-8, then save. Writing it in Excel takes more steps: see the documentation.
 3. Set the subject ID before the test begins; the subject ID is recorded in the log file selkar.txt.</translation>
    </message>
    <message>
        <source>版權所有</source>
        <translation>All rights reserved</translation>
    </message>
    <message>
        <source>本程式由 %1 開發。
 歡迎來信提供意見：%2</source>
        <translation>This program was developed by %1.
 Comments and suggestions are welcome at: %2</translation>
    </message>
    <message>
        <source>下一位受測者</source>
        <translation>Next subject</translation>
    </message>
    <message>
        <source>下一位受測者編號(預設為000):</source>
        <translation>Next subject&apos;s ID (default 000):</translation>
    </message>
    <message>
        <source>受測者編號為 %1，作業從頭開始。</source>
        <translation>The subject ID is %1; the task starts from the beginning.</translation>
    </message>
</context>
<context>
    <name>tovrin::ui::TaskWindow</name>
    <message>
        <source>辨識作業</source>
        <translation>Identification task</translation>
    </message>
    <message>
        <source>資料檔</source>
        <translation>Data file</translation>
    </message>
    <message>
        <source>這次的資料將寫入另一個檔案：
%1</source>
        <translation>This session&apos;s data will be written to another file:
%1</translation>
    </message>
    <message>
        <source>請先設定受測者編號，再按[下一題] 聽題目，然後在四個選項中選出所聽到的。</source>
        <translation>Set the subject ID first. Press [Next] to hear an item, then pick the picture you heard.</translation>
    </message>
    <message>
        <source>下一題</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>The end</source>
        <translation>The end</translation>
    </message>
    <message>
        <source>給操作者：%1</source>
        <translation>For the operator: %1</translation>
    </message>
    <message>
        <source>辨識作業完畢，共聽對 %1 題，請檢視記錄檔!</source>
        <translation>The identification task is finished. Correct answers: %1. Please check the log file!</translation>
    </message>
    <message>
        <source>記錄檔寫入失敗</source>
        <translation>Could not write the log file</translation>
    </message>
    <message>
        <source>有些資料無法寫入記錄檔：
%1</source>
        <translation>Some data could not be written to the log file:
%1</translation>
    </message>
    <message>
        <source>題目無法呈現</source>
        <translation>Item cannot be presented</translation>
    </message>
    <message>
        <source>同一題連續多次無法呈現：
%1</source>
        <translation>The same item could not be presented several times in a row:
%1</translation>
    </message>
    <message>
        <source>下一位受測者</source>
        <translation>Next subject</translation>
    </message>
    <message>
        <source>題目呈現中，請等圖片出現後再換下一位受測者。</source>
        <translation>An item is being presented; wait until its pictures are up before starting the next subject.</translation>
    </message>
    <message>
        <source>主試者訊息：題目無法呈現</source>
        <translation>Message for the operator: an item cannot be presented</translation>
    </message>
    <message>
        <source>給主試者：第 %1 題無法呈現，已從題目中移除，不再出現，也不計分。
原因：%2</source>
        <translation>For the operator: item %1 cannot be presented. It has been taken out of the task, will not come again and is not scored.
Reason: %2</translation>
    </message>
    <message>
        <source>正確</source>
        <translation>Correct</translation>
    </message>
    <message>
        <source>錯誤</source>
        <translation>Wrong</translation>
    </message>
    <message>
        <source>練習結束，接下來是正式題目。
請按[下一題]開始。</source>
        <translation>Practice is over; the real items follow.
Press [Next] to begin.</translation>
    </message>
</context>
</TS>
