#pragma once

// Why a region was blurred. Shared by the redaction scan and the blur boxes
// it produces, so this header depends on nothing.
enum class SensitiveKind : int {
    Manual = 0, // a blur box drawn by hand; never produced by a scan
    Face = 1,
    Phone = 2,
    Email = 3,
    ApiKey = 4,
};
