#pragma once

#include "base/error.h"
#include "platform/running_processes.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

// Every run of the launcher appends to a log the technician can ask for, one line per step:
// "<UTC time> | <process id> | <mode> | <step> | <outcome> | <milliseconds> ms", and for a
// failure its kind, codes and text after one more " | ". Nothing secret is ever written: no
// session token, server key, page secret, proxy credential or whole code.
//
// Runs as the user write under %LOCALAPPDATA%\KALMERA\Assistenza Remota\log; elevated runs only
// under <Program Files>\KALMERA\log, which standard users can read but not change. Starting the
// log writes its first line: the launcher's version and build date, Windows' version and build,
// whether the run is elevated, and its session.
void startRunLog(std::string_view mode, bool elevated);

// The file this run's log goes to, for the words of a failure; empty when there is none.
std::string runLogFile();

using LogTime = std::chrono::steady_clock::time_point;

// One step and its outcome; the time since `began`, when given, is how long it took.
void logStep(std::string_view step, std::string_view outcome, LogTime began = {});

// A step that failed, with what the failure tells the technician.
void logFailure(std::string_view step, const Error& failure, LogTime began = {});

// Deletes this run's log (and its older file); nothing is written to it afterwards.
void deleteRunLog();

// The kind, the Windows or WinHTTP code, the HTTP status and the proxy of a failure, then its
// technical text (a worded failure's words and the failure behind them), on one line.
std::string failureForLog(const Error& failure);

// "pid 1234 C:\...\rustdesk.exe, pid 1240 ...", or "nessuno".
std::string processesForLog(const std::vector<RunningProcess>& processes);

// "<what> terminati" with those that have ended (or "nessuno"), then "<what> non terminato" as a
// failure for each one left, with why.
void logEnding(std::string_view what, const Ending& ending, LogTime began = {});

// "<first two digits>****": enough to tell two attempts apart, never the code.
std::string maskedCode(std::string_view code);

} // namespace kalmera
