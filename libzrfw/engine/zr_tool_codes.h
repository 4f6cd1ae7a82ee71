#pragma once

// The result codes of the tools, which are also their exit codes. Shared by
// zr_infuse and zr_fwview, so that a code means one thing in both.
namespace zr_tool_codes {

constexpr int Ok = 0;
constexpr int Failed = -1;        // a failed check; not a valid image, container or manifest; bad usage
constexpr int ShortWrite = -4;    // an output could not be written in full
constexpr int Missing = -19;      // a required option or argument is absent; no such item
constexpr int BadValue = -20;     // an option without a value, or not a number
constexpr int Repeated = -23;     // an option given more than once
constexpr int Exists = -32;       // an item with the same type and name exists
constexpr int NewerFormat = -50;  // an image, container or manifest newer than supported

} // namespace zr_tool_codes
