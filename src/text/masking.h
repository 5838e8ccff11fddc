// Masking of credentials: how a found secret is shown in entities, previews and extracted text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/secrets.h"

namespace vesk {

// "{first four characters}•••• [{kind}]": how a credential is shown wherever it appears.
std::string mask_credential(std::string_view secret, std::string_view kind);

// The text with each credential replaced by its mask. Hits are taken in order of start; a hit
// overlapping the masked range before it widens that range (masked as one, with the template of
// the hit that started it) so no tail of a credential stays in clear. Hits running past the end
// of the text are ignored.
std::string mask_secrets(std::string_view text, const std::vector<SecretHit>& hits);

}  // namespace vesk
