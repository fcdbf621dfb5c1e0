#pragma once

class LirvaneApp;

// Test-only automation for the end-to-end tests: when the environment variable
// LIRVANE_E2E_SCRIPT names a JSON script, the app plays its steps against its own widgets
// (found by object name), saves the screenshots the script asks for next to LIRVANE_E2E_OUTPUT,
// writes one line per step to "<output>/steps.log" and quits with 0 when every step passed.
// Release builds carry no driver: the call does nothing there. Returns whether a script runs.
bool startE2eDriverFromEnvironment(LirvaneApp *app);
