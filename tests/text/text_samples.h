// Sample texts shared by the text layer's tests.
#pragma once

#include <string>

namespace vesk::test_support {

// A JSON Web Token in the form of the common documentation example (HS256, three parts).
inline const std::string kJwt =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaW"
    "F0IjoxNTE2MjM5MDIyfQ.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

}  // namespace vesk::test_support
