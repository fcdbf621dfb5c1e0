#pragma once

// Fills the process-wide registry `sl` with every long-lived object of the program, in a fixed
// order. Registering builds nothing: each object is built at its first lookup. Call it once; a
// second call throws on the first type (TokenStorage), since a type is registered only once.
void setupServiceLocator();
