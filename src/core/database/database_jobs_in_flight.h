#pragma once

// How many coroutines wait for a database job to finish or to be resumed on the application
// thread. A harness that ends a piece of work (a test, a shutdown) can let these settle before the
// event loop goes, so no suspended coroutine is left behind with what it holds.
int databaseJobsInFlight();
