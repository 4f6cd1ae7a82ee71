// The yardstick of the fixed-cost figure in run_process_bench.sh: the least a
// QtCore program does - create the application object, print one line, exit.

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::puts("minimal QtCore program");
    return 0;
}
