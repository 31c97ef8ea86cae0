@echo off
rem Runs ZOR on the demo suite where the Windows package is installed:
rem
rem   zor-demo.cmd [FOLDER] [zor options...]   lays out the demo and runs ZOR
rem   zor-demo.cmd /layout [FOLDER]            lays out the demo only
rem   zor-demo.cmd /forget                     removes the demo's data source
rem
rem Lays out the demo suite in FOLDER (default %LOCALAPPDATA%\ZOR-demo): the
rem demo database, the suite data folder (ProgramData\Velmor Dezidizu\zpel\
rem below FOLDER, which ZOR is given as its ProgramData), the grid server and
rem the shutdown script. Registers the data source "ZPELDB" for this user,
rem on the SQLite ODBC driver installed beside ZOR. Then runs zor.exe -debug
rem 31 in FOLDER and waits for it (the tray menu's Exit, or zorctl shutdown,
rem ends it); the data source is removed again when ZOR has ended. The status
rem is ZOR's.
rem FOLDER is made anew on every run: it must be new, empty, or one that
rem zor-demo made before. A data source "ZPELDB" that is not the demo's own
rem (the workstation's real suite) is never hidden: the demo stops instead.
rem The suite database splits command lines at blanks, so the demo writes the
rem short (8.3) names of its folders; where a folder has no short name
rem without blanks, name another FOLDER (or install ZOR elsewhere).
setlocal EnableExtensions DisableDelayedExpansion

set "root=%~dp0"
set "root=%root:~0,-1%"
set "key=HKCU\Software\ODBC\ODBC.INI\ZPELDB"
set "sources=HKCU\Software\ODBC\ODBC.INI\ODBC Data Sources"

set "mode=run"
if /i "%~1"=="/?" goto usage
if /i "%~1"=="-h" goto usage
if /i "%~1"=="--help" goto usage
if /i "%~1"=="/forget" goto forget_only
if /i "%~1"=="/layout" (
  set "mode=layout"
  shift
)
set "demo=%LOCALAPPDATA%\ZOR-demo"
set "first=%~1"
if not defined first goto have_folder
if "%first:~0,1%"=="-" goto have_folder
set "demo=%~f1"
shift
:have_folder
set "zor_args="
:collect
if "%~1"=="" goto collected
set zor_args=%zor_args% %1
shift
goto collect
:collected

for %%F in ("%root%\zor.exe" "%root%\zorctl.exe" "%root%\sqlite3.exe" "%root%\sqlite3odbc.dll" "%root%\demo\schema.sql" "%root%\demo\demo.sql") do (
  if not exist "%%~F" (
    echo zor-demo: %%~F is missing; is ZOR installed whole?
    exit /b 1
  )
)

rem ---- never someone else's folder or data source ---------------------------
if not exist "%demo%\" goto folder_free
if exist "%demo%\.zor-demo" goto folder_free
set "foreign="
for /f "delims=" %%E in ('dir /b /a "%demo%" 2^>nul') do set "foreign=1"
if defined foreign (
  echo zor-demo: %demo% exists and was not made by zor-demo; name an empty or new folder
  exit /b 1
)
:folder_free
reg query "HKLM\Software\ODBC\ODBC.INI\ZPELDB" >nul 2>&1
if not errorlevel 1 (
  echo zor-demo: this workstation has a data source "ZPELDB" for all users; the demo would hide it from you, so it stops here
  exit /b 1
)
call :own_source
if errorlevel 1 exit /b 1

rem ---- the layout -------------------------------------------------------------
if exist "%demo%\" rmdir /s /q "%demo%"
if exist "%demo%\" (
  echo zor-demo: cannot remove the earlier demo in %demo% ^(is ZOR still running there?^)
  exit /b 1
)
mkdir "%demo%"
if not exist "%demo%\" (
  echo zor-demo: cannot make %demo%
  exit /b 1
)
type nul >"%demo%\.zor-demo"
call :short demo_s "%demo%"
if errorlevel 1 exit /b 1
call :short root_s "%root%"
if errorlevel 1 exit /b 1
set "data=%demo%\ProgramData\Velmor Dezidizu\zpel"
for %%D in ("%data%" "%demo%\suite\rawdata" "%demo%\log") do mkdir "%%~D"

rem Forward slashes, as the suite writes its paths; quotes doubled for SQL.
set "suite_bin=%root_s:\=/%/suite"
set "suite_dir=%demo_s:\=/%/suite"
set "demo_sql=%demo_s:\=/%"
set "root_sql=%root_s:\=/%"
set "suite_bin_q=%suite_bin:'=''%"
set "suite_dir_q=%suite_dir:'=''%"
set "demo_q=%demo_sql:'=''%"
set "root_q=%root_sql:'=''%"
set "db=%demo%\suite\zpel-suite.db"
set "script=%demo%\suite\make-suite-db.sql"
rem The shell's script: the schema, the demo rows with the folders put in,
rem SurveyInfo.ini likewise, and the character table for "!!" letter
rem sequences (Latin-1 letters for
rem !!AE !!ae !!OE !!oe !!AA !!aa !!o- !!u- !!n- !!e- !!i- !!a- !!u_ !!o_, padded
rem to the table's 100 bytes).
>"%script%" echo BEGIN;
>>"%script%" echo .read %root_sql%/demo/schema.sql
>>"%script%" echo SELECT writefile^('%demo_q%/suite/demo-rows.sql', replace^(replace^(CAST^(readfile^('%root_q%/demo/demo.sql'^) AS TEXT^), '@SUITE_BIN@', '%suite_bin_q%'^), '@SUITE_DIR@', '%suite_dir_q%'^)^);
>>"%script%" echo .read %demo_sql%/suite/demo-rows.sql
>>"%script%" echo COMMIT;
>>"%script%" echo SELECT writefile^('%demo_q%/ProgramData/Velmor Dezidizu/zpel/SurveyInfo.ini', replace^(CAST^(readfile^('%root_q%/demo/demo-data/SurveyInfo.ini'^) AS TEXT^), '@SUITE_DIR@', '%suite_dir_q%'^)^);
>>"%script%" echo SELECT writefile^('%demo_q%/translate.bin', X'C6E6D8F8C5E5F3FAF1E9EDE1FCF60000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000'^);
"%root%\sqlite3.exe" -bail "%db%" < "%script%" >nul
if not errorlevel 1 if exist "%demo%\translate.bin" goto made_db
echo zor-demo: the demo database could not be made ^(%script%^)
exit /b 1
:made_db
"%root%\sqlite3.exe" "%data%\zpel.db" < "%root%\demo\demo-data\zpel-tokens.sql" >nul
if errorlevel 1 (
  echo zor-demo: the token database could not be made
  exit /b 1
)
for %%F in (PELTokens.json gui.ini log4cplus_configureZOR.ini) do copy /y "%root%\demo\demo-data\%%F" "%data%\" >nul
copy /y "%root%\demo\demo-data\windows\termPEL.cmd" "%demo%\" >nul
copy /y "%root%\suite\Tessera.exe" "%demo%\" >nul
for %%F in ("%data%\PELTokens.json" "%data%\gui.ini" "%data%\log4cplus_configureZOR.ini" "%demo%\termPEL.cmd" "%demo%\Tessera.exe") do (
  if not exist "%%~F" (
    echo zor-demo: %%~F could not be written
    exit /b 1
  )
)

rem ---- the data source, for this user -----------------------------------------
reg add "%key%" /v Driver /d "%root%\sqlite3odbc.dll" /f >nul
if errorlevel 1 (
  echo zor-demo: the data source "ZPELDB" could not be registered
  exit /b 1
)
reg add "%key%" /v Description /d "PEL suite database (ZOR demo)" /f >nul
reg add "%key%" /v Database /d "%db%" /f >nul
reg add "%key%" /v NoCreat /d 1 /f >nul
reg add "%key%" /v Timeout /d 10000 /f >nul
reg add "%key%" /v StepAPI /d 0 /f >nul
reg add "%key%" /v NoTXN /d 0 /f >nul
reg add "%sources%" /v ZPELDB /d "SQLite3 ODBC Driver" /f >nul
echo zor-demo: the demo suite is laid out in %demo%
echo zor-demo: the data source "ZPELDB" of this user now names %db%

rem ZOR finds its data folder below ProgramData, the loggers it starts by
rem image name on the PATH (the grid server's DLLs too).
set "ProgramData=%demo%\ProgramData"
set "PATH=%root%\suite;%PATH%"
if "%mode%"=="layout" (
  echo zor-demo: run ZOR there with
  echo zor-demo:   set "ProgramData=%ProgramData%"
  echo zor-demo:   set "PATH=%root%\suite;%%PATH%%"
  echo zor-demo:   cd /d "%demo%" ^&^& "%root%\zor.exe" -debug 31
  echo zor-demo: and remove the data source afterwards with: zor-demo.cmd /forget
  exit /b 0
)
cd /d "%demo%"
echo zor-demo: drive ZOR from a second window:
echo zor-demo:   "%root%\zorctl.exe" alive
echo zor-demo:   "%root%\zorctl.exe" start-list 1302_221 1602_60
echo zor-demo:   "%root%\zorctl.exe" log-start 1302_221 7 --label
echo zor-demo:   "%root%\zorctl.exe" shutdown
echo zor-demo: $ zorctl check
"%root%\zorctl.exe" check
if errorlevel 1 echo zor-demo: zorctl check found faults ^(above^); starting ZOR all the same
echo zor-demo: starting ZOR in %demo%; its tray menu's Exit or zorctl shutdown ends it
"%root%\zor.exe" -debug 31 %zor_args%
set "status=%ERRORLEVEL%"
call :forget
exit /b %status%

rem ---- helpers ------------------------------------------------------------------
:usage
echo Usage: zor-demo.cmd [FOLDER] [zor options...]   lays out the demo suite and runs ZOR
echo        zor-demo.cmd /layout [FOLDER]            lays out the demo suite only
echo        zor-demo.cmd /forget                     removes the demo's data source "ZPELDB"
echo FOLDER defaults to %%LOCALAPPDATA%%\ZOR-demo and is made anew on every run.
exit /b 0

:forget_only
call :own_source
if errorlevel 1 exit /b 1
call :forget
echo zor-demo: the demo's data source "ZPELDB" is removed
exit /b 0

:forget
reg delete "%key%" /f >nul 2>&1
reg delete "%sources%" /v ZPELDB /f >nul 2>&1
exit /b 0

rem Status 1 (and why) when this user's "ZPELDB" is not one zor-demo made:
rem its database must lie in a folder with the demo's marker.
:own_source
set "known_db="
for /f "tokens=1,2,*" %%A in ('reg query "%key%" /v Database 2^>nul') do if /i "%%A"=="Database" set "known_db=%%C"
reg query "%key%" >nul 2>&1
if errorlevel 1 exit /b 0
if defined known_db for %%D in ("%known_db%\..\..") do if exist "%%~fD\.zor-demo" exit /b 0
echo zor-demo: your data source "ZPELDB" is not the demo's ^(database "%known_db%"^); the demo would replace it, so it stops here
exit /b 1

rem :short VAR PATH sets VAR to the short form of PATH; status 1 when it still
rem holds a blank.
:short
set "%~1=%~s2"
call set "short_value=%%%~1%%"
if not "%short_value%"=="%short_value: =%" (
  echo zor-demo: "%~2" has no short name without blanks; the suite database cannot name it
  exit /b 1
)
exit /b 0
