@ECHO OFF
REM SECNODE.BAT - a secondary node's part of the nightly event, in a node
REM that runs in a DOS emulator.
REM
REM   SECNODE NODE2            the node's directory under C:\BBS
REM
REM Each step's outcome goes into NIGHT.TXT in the node directory.
C:
CD \BBS\%1
IF NOT EXIST S:\VELDRA.COM GOTO NOSTUB
S:\VELDRA LOG C:\BBS PCBOARD C:\BBS\%1 WAIT 1
IF ERRORLEVEL 255 GOTO FATAL
IF ERRORLEVEL 16 GOTO NOEVENT
IF ERRORLEVEL 1 GOTO FAILED
ECHO WAIT 0: the event ran and ended>> NIGHT.TXT
GOTO DONE
:NOEVENT
ECHO WAIT 16: no event start seen>> NIGHT.TXT
GOTO DONE
:FAILED
ECHO FAILED: VELDRA gave an unexpected status>> NIGHT.TXT
GOTO DONE
:FATAL
ECHO FATAL 255: VELDRA stopped>> NIGHT.TXT
GOTO DONE
:NOSTUB
ECHO NO VELDRA.COM on S:>> NIGHT.TXT
:DONE
REM PLACEHOLDER: start the board on this node again
