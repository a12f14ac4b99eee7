// MuxSmith: the service starts it once per partial download.
#include "tools/common/WideMain.h"
#include "tools/muxsmith/MuxSmith.h"

int main(int argc, char* argv[]) { return RunWideMain(argc, argv, wmain); }
