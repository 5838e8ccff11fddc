// Where the tokenizer tests' committed fixtures are (tokenizer.json files, corpora, expected ids).
#pragma once

#include <string>

namespace vesk::test_support {

// The fixtures' folder, with a trailing slash: kTokenizerData + "bert.json".
inline const std::string kTokenizerData = VESK_TEST_DATA "/tokenizer/";

}  // namespace vesk::test_support
