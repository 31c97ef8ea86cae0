@echo off
rem The demo suite's shutdown script on Windows. ZOR runs it ("start /min
rem termPEL.cmd", from its working directory) as the very last step of its
rem end, after it has waited for the processes it started. It ends the
rem simulated programs that ZOR never tells to quit: the serial-to-UDP
rem bridges and the RTCM and IMU loggers.
taskkill /F /IM RStoUDP.exe /IM Kestlog.exe /IM Morvlog.exe >NUL 2>&1
exit 0
