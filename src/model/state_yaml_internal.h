#pragma once
// The two readers behind DecodeState, open to the test that holds them to one answer.

#include <string_view>

#include "base/error.h"
#include "model/types.h"

namespace gatewright::model {

// Reads through libfyaml's document tree: any document that fits the records, with positioned
// error texts.
base::Result<State> DecodeStateFromDocument(std::string_view text);

// Reads straight from the parse events, several times faster on large files. False when it cannot
// read the text exactly as DecodeStateFromDocument would (a syntax error, an alias, a repeated
// key, a value of the wrong kind); `state` then holds a partial result to be thrown away.
bool DecodeStateFromEvents(std::string_view text, State& state);

}  // namespace gatewright::model
