// Message-box types and results as the program passes them.
#pragma once

// A message-box type holds the button set in its low four bits and the icon in the next four: 0x24
// is Yes-No with the question icon.
#define MB_OK 0x00u
#define MB_OKCANCEL 0x01u
#define MB_ABORTRETRYIGNORE 0x02u
#define MB_YESNOCANCEL 0x03u
#define MB_YESNO 0x04u
#define MB_RETRYCANCEL 0x05u
#define MB_TYPEMASK 0x0Fu
#define MB_ICONHAND 0x10u
#define MB_ICONQUESTION 0x20u
#define MB_ICONEXCLAMATION 0x30u
#define MB_ICONASTERISK 0x40u
#define MB_ICONMASK 0xF0u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
