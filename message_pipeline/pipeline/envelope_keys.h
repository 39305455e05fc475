#pragma once

// Keys of the message envelope, stored under "content" of outbox entries and
// message records:
// {"version":1,"content_type":"text/plain; charset=utf-8","body":"aGk=",
//  "transforms":[{"id":"otp","version":1,"metadata":{"pad":"..."}}]}
namespace tarvo::envelope_keys {

inline constexpr char kVersion[] = "version";
inline constexpr char kContentType[] = "content_type";
inline constexpr char kBody[] = "body";
inline constexpr char kTransforms[] = "transforms";
// Of each transform descriptor in "transforms".
inline constexpr char kId[] = "id";
inline constexpr char kMetadata[] = "metadata";

}  // namespace tarvo::envelope_keys
