@ECHO OFF
REM MAINNODE.BAT - the main node's part of the nightly event, in a node
REM that runs in a DOS emulator (VELDRA.COM hands each step to the node's
REM veldra-bridge on the Linux host).
REM
REM   MAINNODE nodes           EVENT: wait for the nodes, run the event
REM   MAINNODE nodes SYSOP     SYSOP: then let the operator choose
REM
REM Change the directories below to the board's own. Each step's outcome
REM goes into NIGHT.TXT in the node directory, one line each.
C:
CD \BBS\NODE1
REM A missing VELDRA.COM is only "Illegal command" with ERRORLEVEL 0,
REM which would read as success: look for it first.
IF NOT EXIST S:\VELDRA.COM GOTO NOSTUB
IF "%2"=="SYSOP" GOTO SYSOP

S:\VELDRA LOG C:\BBS PCBOARD C:\BBS\NODE1 EVENT 1 %1
IF ERRORLEVEL 255 GOTO FATAL
IF ERRORLEVEL 16 GOTO NOEVENT
IF ERRORLEVEL 1 GOTO FAILED
ECHO EVENT 0: the event starts>> NIGHT.TXT
GOTO ROTATE

:SYSOP
S:\VELDRA LOG C:\BBS PCBOARD C:\BBS\NODE1 SYSOP 1 1 %1
IF ERRORLEVEL 255 GOTO FATAL
IF ERRORLEVEL 16 GOTO NOEVENT
IF ERRORLEVEL 5 GOTO FAILED
IF ERRORLEVEL 4 GOTO CHOSEN
IF ERRORLEVEL 1 GOTO FAILED
ECHO SYSOP 0: the operator reactivated the board>> NIGHT.TXT
GOTO DONE
:CHOSEN
ECHO SYSOP 4: the operator chose maintenance>> NIGHT.TXT

:ROTATE
REM CHANGE gives tonight's event number (1 to 15).
IF NOT EXIST TAVRIKON.DAT GOTO MAINT
S:\VELDRA CHANGE C:\BBS\NODE1
IF ERRORLEVEL 255 GOTO FATAL
IF ERRORLEVEL 16 GOTO NOCHANGE
IF ERRORLEVEL 1 IF NOT ERRORLEVEL 2 GOTO EVENT1
IF ERRORLEVEL 2 IF NOT ERRORLEVEL 3 GOTO EVENT2
ECHO CHANGE: another event tonight>> NIGHT.TXT
GOTO MAINT
:EVENT1
ECHO CHANGE 1: event 1 tonight>> NIGHT.TXT
REM PLACEHOLDER: event 1's maintenance (back up the message bases)
GOTO MAINT
:EVENT2
ECHO CHANGE 2: event 2 tonight>> NIGHT.TXT
REM PLACEHOLDER: event 2's maintenance (pack the bases, sort the users)
GOTO MAINT
:NOCHANGE
ECHO CHANGE 16: the rotation failed>> NIGHT.TXT

:MAINT
REM PLACEHOLDER: the nightly maintenance. The secondary nodes look at the
REM event only every 2 seconds: hold it longer than that before END.
IF EXIST MAINT.BAT CALL MAINT.BAT
S:\VELDRA LOG C:\BBS PCBOARD C:\BBS\NODE1 END
IF ERRORLEVEL 255 GOTO FATAL
IF ERRORLEVEL 1 GOTO FAILED
ECHO END 0: the event ended>> NIGHT.TXT
GOTO DONE

:NOEVENT
ECHO EVENT 16: no event tonight>> NIGHT.TXT
S:\VELDRA RESET
GOTO DONE
:FAILED
ECHO FAILED: VELDRA gave an unexpected status>> NIGHT.TXT
S:\VELDRA RESET
GOTO DONE
:FATAL
ECHO FATAL 255: VELDRA stopped>> NIGHT.TXT
GOTO DONE
:NOSTUB
ECHO NO VELDRA.COM on S:>> NIGHT.TXT
:DONE
REM PLACEHOLDER: start the board on this node again
