// What a screen reader says of the windows' controls: a name for every box,
// list and button in the window's language (the designed labels are padded
// with blanks and stand beside their boxes, so they are tied to them as
// buddies and the boxes get names of their own), and for the code boxes a
// description that says what the text holds or why it is no code (set by
// CodeMarks along with the tooltip).
#pragma once

class TForm1;
class TForm2;

namespace dalmora::app {

class TrafficLog;

// Has the editable lists spoken by their accessible names. Before the first
// list is made: Qt gives a list its accessibility interface as it is built.
void NameListsByTheirNames();

void NameControls(TForm1& form);
void NameControls(TForm2& form);
void NameControls(TrafficLog& log);

} // namespace dalmora::app
