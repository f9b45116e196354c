// Included before every source of the fuzz build: the TOML parser compiled
// in (instrumented like the rest), without its own debug assertions, as in
// the library the programs link. "[{" trips one of them; the parser then
// reports the error as it should, and the fuzzer is to go on into what this
// project does with the result.
#pragma once
#define TOML_HEADER_ONLY 1
#define TOML_ASSERT(expr) static_cast<void>(0)
