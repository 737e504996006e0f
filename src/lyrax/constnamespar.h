// Parameter values as text, as the task-file, JSON, OPF and dump readers and writers use them, and
// the setters from a full parameter name and a symbolic value text.
//
// Text form of an integer value: "ON"/"OFF" for on/off parameters, the group prefix and the
// member's bare name for enumeration parameters ("OPTIMIZER_FREE"), the decimal number otherwise.
// The setters take the full symbolic names instead ("LRX_ON", "LRX_OPTIMIZER_FREE").
#pragma once
#include <cstdint>

struct lyraxtask;

// For an integer parameter and a value: the bare name (set for every valid index), and for a value
// with a text form the group prefix ("" for on/off) and the member's bare name; both stay null for a
// number parameter. Returns 1 when the value has a text form or is a plain number, else 0.
int32_t constnames_iparvalnames(int32_t index, int32_t value, const char **barename, const char **groupprefix,
                                const char **member);

// Bare name and value text to index and value. nameknown is 1 when the bare name (whole, with case)
// names a parameter; valuevalid is 1 when the value text is a valid value for it: the exact text
// form for on/off and enumeration parameters, a number within the parameter's bounds otherwise. A
// number outside the 32-bit range is never valid. Index and value are untouched when unknown.
void constnames_iparfromtext(const char *barename, const char *valuetext, int32_t *index, int32_t *value,
                             int32_t *nameknown, int32_t *valuevalid);
// As above for doubles: "[hex]" gives a double by its bit pattern (at most 16 hexadecimal digits
// and the closing bracket), any other text is read by strtod. A NaN is never a valid value.
void constnames_dparfromtext(const char *barename, const char *valuetext, int32_t *index, double *value,
                             int32_t *nameknown, int32_t *valuevalid);
void constnames_sparfromtext(const char *barename, int32_t *index, int32_t *nameknown);

// Integer text: an optional sign, then "0x" and hexadecimal digits, "0" and octal digits, or decimal
// digits, up to the end of the text; the empty text and a lone sign are 0. Returns 1 and writes the
// value, or 0 (value untouched) for any other text and for a number outside the 32-bit range.
int32_t constnames_texttoint(const char *text, int32_t *value);

// Sets an integer parameter named by its full name ("LRX_IPAR_OPTIMIZER") from a number text or its
// value's full symbolic name ("LRX_OPTIMIZER_INTPNT"). 1207 for an unknown name, 1217 for a value
// text that is neither; the setter's codes otherwise.
int32_t constnames_putintparamsym(lyraxtask *task, const char *fullname, const char *valuetext);
// Sets a parameter of any type named by its full name; on/off and enumeration values only by their
// full symbolic names, numbers in decimal. 1205 for an unknown name, 1217 for an invalid value text.
int32_t constnames_putparamsym(lyraxtask *task, const char *fullname, const char *valuetext);
