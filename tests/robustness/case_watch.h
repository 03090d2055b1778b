// SPDX-License-Identifier: MIT
// Names the case a robustness test is running, so that a crash, a sanitizer
// report or a hang says which mutated input caused it, and ends a case that
// runs past its time limit.
#pragma once

// Starts watching `name` (copied) with a limit of `seconds`.
void watch_case(const char *name, int seconds);
// The case ended in time.
void end_case();
