#include "backoffice_info.h"

#include <iostream>

int main() {
    std::cout << "lirvane-backoffice " << backoffice::serverVersion() << std::endl;
    return 0;
}
