#pragma once
// D-Bus activation of a desktop entry's application, bounded in time: the pad's keys are
// performed on the device thread, and a session bus that accepts a connection and never
// answers must not hold every later key.
#include <chrono>
#include <string>

namespace velmora {

// Far above what a working bus takes to say whether a name exists, far below what a user
// waiting for the next key would notice as a stall.
inline constexpr std::chrono::milliseconds kActivationWait{1000};

struct DBusActivation {
  enum Outcome {
    kSent,       // the bus has the Activate call: it starts the application if need be
    kNoBus,      // no session bus to reach
    kNoService,  // the bus answered: nothing owns the name and no service file provides it
    kNoAnswer,   // the bus did not answer within the wait
  };
  Outcome outcome = kNoBus;
  std::string error;  // for kNoService and kNoAnswer: what to tell the user
};

// Asks the session bus to activate the application `id` (its object path is the id with
// "/" for "." and "_" for "-", under a leading "/") and waits at most `wait` for the verdict. The bus is
// reached on a thread of its own over a connection of its own, so a frozen bus leaves nothing
// of this program waiting: after the wait the attempt is dropped and never sends the call
// late (which would start the application a second time beside its fallback).
DBusActivation activate_over_dbus(const std::string& id, std::chrono::milliseconds wait = kActivationWait);

}  // namespace velmora
