// Character sets for the pattern rewriter: the members of RE2's own classes, the case variants
// RE2 adds under (?i), and the flat class that writes a set.
//
// A bracketed class that holds a complement (\D \S \W \P{..} [:^..:]) is computed here as a
// set, once, and handed to RE2 as a flat list of ranges: RE2 has no intersection, and writing
// the complement of a union of complements as alternatives grows with the product of the
// items' sizes (and made RE2's simplifier run out of its budget). Members are read from RE2's
// own tables, so that a set means exactly what RE2's class of the same name matches; ICU's
// UnicodeSet holds them and does the algebra.
//
// All functions may be called from any thread. The members of a class and the case-variant
// table are read on first use and kept until the process ends; the sets returned are never
// changed again, and callers copy them to change them.
#pragma once

#include <unicode/uniset.h>

#include <string>
#include <string_view>

namespace vesk::regex::detail {

// The characters RE2 matches with the class `[items]` (items in RE2's syntax, such as
// "\p{Greek}" or "[:alpha:]"), or null when RE2 refuses the class. Surrogate code points count
// as RE2 counts them. Read from RE2's automaton on first use, then kept; only
// classes RE2 accepts are kept. Safe to call from any thread.
const icu::UnicodeSet* class_members(const std::string& items);

// Adds to `set` every character that RE2 under (?i) takes as the same letter as one of its
// members: the characters with the same simple case folding (k, K and the Kelvin sign).
void add_case_variants(icu::UnicodeSet& set);

// The set as one RE2 class of ranges: `[\x{41}-\x{5A}\x{61}]`; the empty set as a class that
// matches nothing.
std::string flat_class(const icu::UnicodeSet& set);

}  // namespace vesk::regex::detail
