# The runtime host ended from outside (kill -TERM, -9, -STOP then -CONT) while
# connected, in the kernel's stop window and during a connect, in proxy and
# TUN mode, with the GUI's clean-up held, a request never applied (raised, or
# the page's settings commit), the end heard from the handle alone, the
# adapter kept until the quit, and the
# tray's Quit on a shell that refuses the exit (also after a declined consent
# prompt of a stand-in that is not elevated): the GUI stand-in, which runs
# the GUI's emitter and quit, gives the machine back and tells the page; the
# stand-in itself killed in its clean-up and with its host, and the next
# start finishing, also when either was ended inside the write-back of the
# user's proxy after each single value; the built host, the stand-in kernel and Debian's v2ray;
# each in a network namespace of its own (its waits bounded generously).
pyrrox_test(host_loss_faults_test LABEL integration FOLDER host_loss RESOURCE_LOCK kernel_ports SOURCES
  services/control/host_loss/host_loss_faults_test.cpp
  LIBS residue_support)
add_dependencies(host_loss_faults_test gui_standin sing-box-kernel resource_binaries)
# Which states count as held by a host and which request is withdrawn, on a
# temporary machine without a host (this process is not elevated: the launch
# of a host is a double); made elevated, the clean-up's failures told (also
# one before the loss is sure again, in the background); a host the launch
# acknowledged heard at its end though it ended before the look.
pyrrox_test(host_loss_test LABEL unit FOLDER host_loss SOURCES
  services/control/host_loss/host_loss_test.cpp)
