// quillmarch-cli: parses the command line and hands over to the commands.
#include "Cli.h"

int main(int argc, char **argv)
{
    return qm::cli::Run(argc, argv);
}
