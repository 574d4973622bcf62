# A new user's first use in the real window, a crash of the window, a start
# in Arabic, a cache clear followed through its relaunch and purge, the self
# test and the full diagnostics run from the Diagnostics screen: the
# pyrrox they start runs the runtime host, which runs the stand-in kernel on
# the kernel's fixed ports against Debian's v2ray. Like every real-window
# test, each runs in a network namespace of its own (its own fixed ports) and
# holds the display's lock (one window at a time) while other tests run
# beside it; the simulated machine shows it only its own processes.
pyrrox_test(first_use_test LABEL integration FOLDER gui GUI SOURCES
  gui/first_use_test.cpp gui/stage_timing.cpp gui/window_scenario.cpp gui/client_window_test.cpp
  LIBS shell_support residue_support)
add_dependencies(first_use_test pyrrox sing-box-kernel resource_binaries x_window_tool shell_probe)

# A manual diagnostic session recorded in the real window while connected in
# TUN, the window's process killed and the client started again on the same
# machine to resume it; on the kernel's fixed ports of its namespace.
pyrrox_test(manual_session_resume_test LABEL integration FOLDER gui GUI SOURCES
  gui/manual_session_resume_test.cpp
  LIBS shell_support residue_support)
add_dependencies(manual_session_resume_test pyrrox sing-box-kernel resource_binaries x_window_tool)

# A manual diagnostic session recorded in the real window while connected,
# traffic through the tunnel, and stopped: the final reports in the simulated
# Downloads and nothing else of the session; the node on 127.0.0.2, on the
# kernel's fixed ports of its namespace.
pyrrox_test(manual_session_stop_test LABEL integration FOLDER gui GUI SOURCES
  gui/manual_session_stop_test.cpp
  LIBS shell_support residue_support)
add_dependencies(manual_session_stop_test pyrrox sing-box-kernel resource_binaries x_window_tool)

# The demo of scripts/run: pyrrox-demo in its real window, its policy window,
# and its relaunch after a language change reaching the demo's service again
# (on the demo's fixed port, in its namespace). Only where the demo is built.
if(TARGET pyrrox-demo)
  pyrrox_test(demo_relaunch_test LABEL integration FOLDER gui GUI SOURCES
    gui/demo_relaunch_test.cpp
    LIBS shell_support)
  add_dependencies(demo_relaunch_test pyrrox-demo resource_binaries screen_capture)

  # The milestone scenario: a person diagnoses and repairs in the demo's
  # window, the cache clear's relaunched copy reaching the demo's service.
  pyrrox_test(diagnose_and_repair_test LABEL integration FOLDER gui GUI SOURCES
    gui/diagnose_and_repair_test.cpp
    LIBS shell_support residue_support)
  add_dependencies(diagnose_and_repair_test pyrrox pyrrox-demo sing-box-kernel resource_binaries screen_capture)

  # A healthy, a dead and a silent node diagnosed in the demo's window, on the
  # demo's outside world (support/loopback_world.h) at its fixed ports.
  pyrrox_test(node_kinds_diagnosed_test LABEL integration FOLDER gui GUI SOURCES
    gui/node_kinds_diagnosed_test.cpp
    LIBS shell_support residue_support)
  add_dependencies(node_kinds_diagnosed_test pyrrox-demo sing-box-kernel resource_binaries screen_capture)
endif()

# The one-click diagnostics from the real window, connected in proxy mode and
# from Off, with v2ray as the node on an address of its own and the public
# services' fakes behind it; the report files and answers swept for secrets.
pyrrox_test(one_click_diagnostics_test LABEL integration FOLDER gui GUI SOURCES
  gui/one_click_diagnostics_test.cpp
  LIBS shell_support residue_support)
add_dependencies(one_click_diagnostics_test pyrrox sing-box-kernel resource_binaries)

# What a person meets around the one-click diagnostics: a second run while
# one goes, a cache clear during a run, the window killed during a run from
# Off, the account service answering 500 to the report; the run's peers held
# by the test until released; on the kernel's fixed ports of its namespace.
pyrrox_test(diagnose_bad_input_test LABEL integration FOLDER gui GUI SOURCES
  gui/diagnose_bad_input_test.cpp
  LIBS shell_support residue_support)
add_dependencies(diagnose_bad_input_test pyrrox sing-box-kernel resource_binaries)

# A manual diagnostic session with one validation test case recorded in the
# real window while connected in TUN: flows through the stand-in kernel's
# synthetic channel, the case ended, the session stopped; the node on
# 127.0.0.2, on the kernel's fixed ports of its namespace.
pyrrox_test(manual_validation_case_test LABEL integration FOLDER gui GUI SOURCES
  gui/manual_validation_case_test.cpp
  LIBS shell_support residue_support)
add_dependencies(manual_validation_case_test pyrrox sing-box-kernel resource_binaries x_window_tool)

# The window as a person meets it, in English, German and Arabic: typing
# with key presses and clicks with the pointer through the rule dialog,
# Settings, the sign-in form, Plans, Diagnostics, a TUN connect and the first
# close; on the kernel's fixed ports of its namespace.
pyrrox_test(window_met_test LABEL integration FOLDER gui GUI SOURCES
  gui/window_met_test.cpp
  LIBS shell_support residue_support)
add_dependencies(window_met_test pyrrox sing-box-kernel resource_binaries x_window_tool)

# The window as a person meets it, in English and Arabic: the service's
# notice held by the test until the e-mail is being typed, a deleted rule's
# strip and the same name added again, a TUN connect with program routing
# off watched from the press; on the kernel's fixed ports of its namespace.
pyrrox_test(keys_kept_test LABEL integration FOLDER gui GUI SOURCES
  gui/keys_kept_test.cpp
  LIBS shell_support residue_support)
add_dependencies(keys_kept_test pyrrox sing-box-kernel resource_binaries x_window_tool)

# A hostile node list (UUIDs in every form, share links of every scheme, also
# percent-encoded, host names and addresses in the names) through a one-click
# run and a manual session in the real window; every diagnostic file swept
# while the recording runs and after it; on the kernel's fixed ports of its
# namespace.
pyrrox_test(hostile_node_redaction_test LABEL integration FOLDER gui GUI SOURCES
  gui/hostile_node_redaction_test.cpp
  LIBS shell_support residue_support)
add_dependencies(hostile_node_redaction_test pyrrox sing-box-kernel resource_binaries)

# Settings changed around a connection in the real window: a connect pressed
# right after choosing TUN with a program rule saved (program routing off, or
# on until Proxy switched it off), ten times in a row each, and
# node-quality sampling and limited multiplexing ticked while connected in
# TUN without a reconnect, in English and Arabic, and Program routing chosen
# while connected, also after such a tick, followed on screen to the rules
# applied; on the kernel's fixed ports of its namespace.
pyrrox_test(settings_while_connected_test LABEL integration FOLDER gui GUI SOURCES
  gui/settings_while_connected_test.cpp
  LIBS shell_support residue_support)
add_dependencies(settings_while_connected_test pyrrox sing-box-kernel resource_binaries x_window_tool)

# The window with the keyboard and the pointer, in English and Arabic: screens
# opened from scrolled ones, every dialog's focus, Tab and Escape, the
# identity menu, Home's mode line, empty lists and a rule deleted while
# connected in TUN; on the kernel's fixed ports of its namespace.
pyrrox_test(screens_and_dialogs_test LABEL integration FOLDER gui GUI SOURCES
  gui/screens_and_dialogs_test.cpp
  LIBS shell_support residue_support)
add_dependencies(screens_and_dialogs_test pyrrox sing-box-kernel resource_binaries x_window_tool)

# The start after a window process killed while its cache clear switched the
# web profile (the machine as it left it): the driver's first view is the main
# window on the committed generation; on the kernel's fixed ports of its
# namespace.
pyrrox_test(interrupted_switch_start_test LABEL integration FOLDER gui GUI SOURCES
  gui/interrupted_switch_start_test.cpp
  LIBS shell_support residue_support)
add_dependencies(interrupted_switch_start_test pyrrox sing-box-kernel resource_binaries x_window_tool)

# The operation gate in the real window: a manual start sent right after a
# cache clear, and a cache clear asked while a recording runs; on the
# kernel's fixed ports of its namespace.
pyrrox_test(operation_gate_window_test LABEL integration FOLDER gui GUI SOURCES
  gui/operation_gate_window_test.cpp
  LIBS shell_support residue_support)
add_dependencies(operation_gate_window_test pyrrox sing-box-kernel resource_binaries x_window_tool)

# The Diagnostics screen in German and Arabic on an account without nodes: a
# recording begun and ended through the page's bridge followed by the manual
# card, a start refused in words while a one-click run begun through the
# bridge holds the gate, and every step's status inside its cell; on the
# kernel's fixed ports of its namespace.
pyrrox_test(diagnostics_screen_test LABEL integration FOLDER gui GUI SOURCES
  gui/diagnostics_screen_test.cpp
  LIBS shell_support residue_support)
add_dependencies(diagnostics_screen_test pyrrox sing-box-kernel resource_binaries x_window_tool)

# A page that comes back during a one-click run begun while connected, in
# English, German and Arabic: on Diagnostics with its entry marked, the run
# shown, no native code anywhere; on the kernel's fixed ports of its namespace.
pyrrox_test(page_back_test LABEL integration FOLDER gui GUI SOURCES
  gui/page_back_test.cpp
  LIBS shell_support residue_support)
add_dependencies(page_back_test pyrrox sing-box-kernel resource_binaries x_window_tool)

# Home holds still while a TUN connection is made, in German and Arabic: its
# pictures during the connect (held by the machine before the kernel starts)
# and once connected compared row by row down the cards' edge, and a toast on
# Home over no text; on the kernel's fixed ports of its namespace.
pyrrox_test(home_still_test LABEL integration FOLDER gui GUI SOURCES
  gui/home_still_test.cpp
  LIBS shell_support residue_support)
add_dependencies(home_still_test pyrrox sing-box-kernel resource_binaries x_window_tool)

# The real window while its runtime host is killed from outside: connected
# in TUN (the page's sentence, the network back) and in proxy mode during the
# kernel's stop window (the page back to "Not connected"); on the kernel's
# fixed ports of its namespace.
pyrrox_test(host_loss_window_test LABEL integration FOLDER gui GUI SOURCES
  gui/host_loss_window_test.cpp
  LIBS shell_support residue_support)
add_dependencies(host_loss_window_test pyrrox sing-box-kernel resource_binaries x_window_tool)

# Another program on the client's HTTP port when a person connects: Home names
# the port and the program in English, German and Arabic; on the kernel's
# fixed ports of its namespace.
pyrrox_test(foreign_listener_window_test LABEL integration FOLDER gui GUI SOURCES
  gui/foreign_listener_window_test.cpp
  LIBS shell_support residue_support)
add_dependencies(foreign_listener_window_test pyrrox sing-box-kernel resource_binaries port_holder)

# Another program rewrites the runtime intent while the window is connected,
# in proxy and in TUN: each forgery is set aside, named in the attempt trace
# and told on the page, and the connection stays as the person left it; and
# a window started without elevation proves each press through the consent
# prompt. On the kernel's fixed ports of its namespace.
pyrrox_test(forged_intent_window_test LABEL integration FOLDER gui GUI SOURCES
  gui/forged_intent_window_test.cpp gui/unelevated_window_test.cpp
  LIBS shell_support residue_support)
add_dependencies(forged_intent_window_test pyrrox sing-box-kernel resource_binaries x_window_tool)
