// The helper programs take their command line as wide texts, as their Windows form did.
#pragma once

// Converts the UTF-8 arguments and runs the program's wide entry point with them.
int RunWideMain(int argc, char* argv[], int (*wideMain)(int, wchar_t*[]));
