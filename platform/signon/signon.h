// signon: the login library's view of this server. So far only the identity, which the
// login sets; until then it is the text given to SIGNON_SetIDNO (empty at start).
#pragma once

#include <string>

// This server's IDNO, asked afresh by every caller.
std::string SIGNON_GetIDNO();
void SIGNON_SetIDNO(const std::string& idno);
