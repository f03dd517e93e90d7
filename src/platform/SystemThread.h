#pragma once

#include <chrono>

#include "platform/Thread.h"

// What TThread needs of the system's threads, one implementation per system.
namespace tvx::platform::system {

// The system's identifier of the calling thread; never 0.
int CurrentThreadId();

// Best effort: a priority above normal may need a privilege the user does not have.
void SetThreadPriority(int threadId, TThreadPriority priority);

// Sleeps no less than the given time, however short: a pause never turns into a mere yield.
void SleepAtLeast(std::chrono::microseconds time);

}  // namespace tvx::platform::system
