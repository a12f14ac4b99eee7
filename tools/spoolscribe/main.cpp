// SpoolScribe: the service starts it once per file download.
#include "tools/common/WideMain.h"
#include "tools/spoolscribe/SpoolScribe.h"

int main(int argc, char* argv[]) { return RunWideMain(argc, argv, wmain); }
