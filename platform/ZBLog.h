#pragma once

class QString;

// The log call: one line on standard error, "date time.ms program[pid:thread] text".
// Log lines are never translated.
void ZBLog(const QString &text);
