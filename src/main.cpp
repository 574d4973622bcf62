#include "app/process_entry.h"

int main() { pyrrox::app::process_entry(); }
