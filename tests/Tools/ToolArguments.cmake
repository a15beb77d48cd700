# The command-line tools given --help and command lines they must refuse: each case is a test
# ToolArguments.<tool>.<case> that runs the built tool and checks its exit code and what it
# printed (RunTool.cmake). None gets as far as the real-time render or a long benchmark.

function(thornvale_tool_case tool name exit_code expect)
    add_test(NAME ToolArguments.${tool}.${name}
             COMMAND ${CMAKE_COMMAND} "-DTOOL=$<TARGET_FILE:${tool}>" -DEXIT_CODE=${exit_code} "-DEXPECT=${expect}"
                     -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RunTool.cmake" -- ${ARGN})
    set_tests_properties(ToolArguments.${tool}.${name} PROPERTIES TIMEOUT 60)
endfunction()

set(_usage_error 2)
# A file that exists, to stand for an input the render would read.
set(_existing "${CMAKE_CURRENT_LIST_FILE}")

#                   tool                      case              exit            output (regex)                                                  arguments
thornvale_tool_case(thornvale_render          help              0               "Usage:.*--preset NAME.*--ppm N.*Examples:"                      --help)
thornvale_tool_case(thornvale_render          help_anywhere     0               "Usage:"                                                         in.wav --ppm 10 -h)
thornvale_tool_case(thornvale_render          ppm_range         ${_usage_error} "--ppm must lie between -100 and 100 ppm \\(got 5000\\)"          --ppm 5000)
thornvale_tool_case(thornvale_render          ppm_range_below   ${_usage_error} "--ppm must lie between -100 and 100 ppm \\(got -100.5\\)"        --ppm=-100.5)
thornvale_tool_case(thornvale_render          ppm_missing       ${_usage_error} "--ppm needs a value after it"                                   --preset Default --ppm)
thornvale_tool_case(thornvale_render          ppm_not_number    ${_usage_error} "--ppm expects a number, not \"abc\""                            --ppm abc)
thornvale_tool_case(thornvale_render          ppm_infinite      ${_usage_error} "--ppm expects a number, not \"inf\""                            --ppm inf)
thornvale_tool_case(thornvale_render          ppm_twice         ${_usage_error} "--ppm is given more than once"                                  --ppm 10 --ppm 20)
thornvale_tool_case(thornvale_render          seconds_negative  ${_usage_error} "--seconds must lie between 0.1 and 300 s \\(got -3\\)"          --seconds -3)
thornvale_tool_case(thornvale_render          unknown_option    ${_usage_error} "unknown option --bogus.*--help"                                 --bogus)
thornvale_tool_case(thornvale_render          too_many_files    ${_usage_error} "unexpected argument \"c.wav\" \\(at most 2 expected\\)"         a.wav b.wav c.wav)
thornvale_tool_case(thornvale_render          missing_input     ${_usage_error} "no input file .*missing-input.wav"                              missing-input.wav)
thornvale_tool_case(thornvale_render          output_nowhere    ${_usage_error} "cannot write .*its folder does not exist"                       "${_existing}" no-such-folder/out.wav)
# A negative --ppm is taken as its value; the preset is then refused with the names to choose from.
thornvale_tool_case(thornvale_render          unknown_preset    ${_usage_error} "no preset \"Nice Leed\". the factory presets are: .*Nice Lead.*Rock Factory"
                                                                                                                                                 --ppm -80 --preset "Nice Leed")

thornvale_tool_case(thornvale_render          offline_realtime  ${_usage_error} "--offline and --realtime exclude each other"                   --offline --realtime)
# Inputs from outside: a header that claims 4 GiB (eight frames held), a device that never ends.
thornvale_tool_case(thornvale_render          wav_claims_4gib   1               "cannot read .*claims-4gib.wav: it holds 0.000[0-9] s of audio"    "${CMAKE_CURRENT_LIST_DIR}/claims-4gib.wav")
thornvale_tool_case(thornvale_render          wav_endless       1               "cannot read /dev/zero: /dev/zero is not a regular file"       /dev/zero)

thornvale_tool_case(thornvale_pedal           help              0               "Usage:.*list.*backup PEDAL \\[FOLDER\\].*restore PEDAL FOLDER.*firmware" --help)
thornvale_tool_case(thornvale_pedal           no_command        ${_usage_error} "a command is missing: list, backup, restore, firmware or check-updates")
thornvale_tool_case(thornvale_pedal           unknown_command   ${_usage_error} "no command \"upgrade\": the commands are"                     upgrade TVL-5EED)
thornvale_tool_case(thornvale_pedal           restore_no_folder ${_usage_error} "restore takes 2 arguments"                                   restore TVL-5EED)
thornvale_tool_case(thornvale_pedal           bad_simulated     ${_usage_error} "--simulated takes pedal names like TVL-5EED, not \"pedal\""   --simulated pedal list)

thornvale_tool_case(thornvale_host_check      help              0               "Usage:.*--vst3 PATH.*--lv2 PATH"                                --help)
thornvale_tool_case(thornvale_host_check      path_missing      ${_usage_error} "--lv2 needs a value after it"                                   --lv2)
thornvale_tool_case(thornvale_host_check      stray_argument    ${_usage_error} "unexpected argument \"extra\" \\(none expected\\)"              extra)
thornvale_tool_case(thornvale_host_check      unknown_option    ${_usage_error} "unknown option --au"                                            --au x)

if(THORNVALE_BUILD_BENCH)
    thornvale_tool_case(thornvale_drift_soak      help              0               "Usage:.*edge \\[hours\\].*Examples:"                        --help)
    thornvale_tool_case(thornvale_drift_soak      hours_not_number  ${_usage_error} "hours expects a number, not \"abc\""                        abc)
    thornvale_tool_case(thornvale_drift_soak      hours_range       ${_usage_error} "hours must lie between 0.01 and 1000 \\(got -3\\)"           -3)
    thornvale_tool_case(thornvale_drift_soak      pair_malformed    ${_usage_error} "host/device \"64\": expected two block sizes"               24 64)
    thornvale_tool_case(thornvale_drift_soak      pair_not_number   ${_usage_error} "device block of host/device \"64/x\" expects a number"      24 64/x)
    thornvale_tool_case(thornvale_drift_soak      pair_refused      ${_usage_error} "\"4096/4096\": the stream refuses it: .*more buffering"     1 4096/4096)
    thornvale_tool_case(thornvale_drift_soak      edge_extra        ${_usage_error} "edge takes at most one argument"                           edge 1 2)
    thornvale_tool_case(thornvale_drift_soak      unknown_option    ${_usage_error} "unknown option --fast"                                      --fast)
    # A valid short run: the pair is taken without hours, the table printed without a nan.
    thornvale_tool_case(thornvale_drift_soak      short_run         0               "0.01 simulated hours.*512/512 +90 +0"                       0.01 512/512)

    thornvale_tool_case(thornvale_bench_offline   help              0               "Usage:.*\\[speed\\] \\[residual\\] \\[stitch\\]"       --help)
    thornvale_tool_case(thornvale_bench_offline   unknown_section   ${_usage_error} "no section \"bogus\"; the sections are speed, residual, stitch" bogus)

    thornvale_tool_case(thornvale_processor_hour  help              0               "Usage:.*\\[ppm ...\\]"                                      --help)
    thornvale_tool_case(thornvale_processor_hour  ppm_range         ${_usage_error} "clock offset must lie between -100 and 100 ppm \\(got 5000\\)" -80 5000)
    thornvale_tool_case(thornvale_processor_hour  ppm_not_number    ${_usage_error} "clock offset expects a number, not \"x\""                   x)
    thornvale_tool_case(thornvale_processor_hour  unknown_option    ${_usage_error} "unknown option --ppm"                                       --ppm 5)

    thornvale_tool_case(thornvale_bench_editor    help              0               "Usage:"                                                     --help)
    thornvale_tool_case(thornvale_bench_editor    stray_argument    ${_usage_error} "unexpected argument \"x\""                                  x)
    thornvale_tool_case(thornvale_bench_firmware  help              0               "Usage:"                                                     --help)

    thornvale_tool_case(thornvale_bench_processor help              0               "Usage:"                                                     --help)
    thornvale_tool_case(thornvale_bench_processor stray_argument    ${_usage_error} "unexpected argument \"5\""                                  5)

    thornvale_tool_case(thornvale_bench_download  help              0               "Peak memory.*Usage:"                                         --help)
    thornvale_tool_case(thornvale_bench_download  stray_argument    ${_usage_error} "unexpected argument \"64\""                                 64)

    thornvale_tool_case(thornvale_bench_audio     help              0               "Usage:.*\\[cost\\] \\[resampler\\] \\[quality\\]"           --help)
    thornvale_tool_case(thornvale_bench_audio     unknown_section   ${_usage_error} "no section \"costs\". the sections are cost, resampler, quality" costs)
    thornvale_tool_case(thornvale_bench_audio     unknown_option    ${_usage_error} "unknown option --help2"                                     --help2)
endif()

# thornvale_pedal's commands against simulated pedals, one run of the tool after another.
add_test(NAME PedalTool
         COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/pedal-tool.sh" $<TARGET_FILE:thornvale_pedal> $<TARGET_FILE:thornvale_make_firmware>)
set_tests_properties(PedalTool PROPERTIES TIMEOUT 180)

thornvale_tool_case(thornvale_editor_pictures help            0               "Usage:.*--scale.*FOLDER"                                     --help)
thornvale_tool_case(thornvale_editor_pictures no_folder       ${_usage_error} "the folder to write to is missing")

# The window's pictures are made headless, whole, at the window's size.
add_test(NAME EditorPictures
         COMMAND bash -c "folder=$(mktemp -d) && trap 'rm -rf $folder' EXIT && $<TARGET_FILE:thornvale_editor_pictures> $folder >/dev/null && for f in editor-no-pedal editor-audio-clipping editor-alert editor-options editor-update editor-transfer; do [ \"$(od -An -j16 -N8 -tx1 $folder/$f.png | tr -d ' \\n')\" = 000001e000000294 ] || { echo \"$f.png missing or not 480 x 660\"; exit 1; }; done")
set_tests_properties(EditorPictures PROPERTIES TIMEOUT 120)
