// SDPA sparse files (.dat-s, gzip allowed) as CBF text: the dual form
// max F0.Y s.t. Fi.Y = ci, Y PSD, with one PSDVAR per positive block, one
// "L+" run per diagonal block, m "L=" rows, FCOORD/ACOORD for F1..Fm, BCOORD
// -ci and OBJFCOORD/OBJACOORD for F0. Its optimum is SDPLIB's value.
#pragma once
#include <string>

namespace lyraxtest {

// Converts the file at in into CBF text in *out; false with a reason in *err.
bool sdpa2cbf(const std::string &in, std::string *out, std::string *err);

}  // namespace lyraxtest
