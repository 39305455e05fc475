#pragma once

// Wire names of the about sheet.

namespace tarvo::about_keys {

// GET -> {"version": 3} or {"version": "2.4.1"}; the value is shown as text.
inline constexpr char kVersionPath[] = "/api/v1/version";
inline constexpr char kVersion[] = "version";

}  // namespace tarvo::about_keys
