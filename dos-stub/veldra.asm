; VELDRA.COM - veldra for a node that runs in a DOS emulator.
;
; The node's batch file calls VELDRA as it always did; this stub hands the
; command tail, with the current drive and directory, to the node's
; veldra-bridge on the Linux host through files in the bridge directory (a
; drive the emulator mounts; the DOS variable VELDRA names it, else V:\),
; shows veldra's output as it comes and exits with veldra's exit status.
;
; The names it uses are upper-case 8.3 and opened by their exact name, so
; DOSBox sees files the host made after its start without RESCAN (it sees
; no IF EXIST or DIR of them). Per exchange n (eight hex digits, from the
; bridge's heartbeat ALIVE.TXT):
;   n.RQT -> n.REQ   the request: D:\DIR CR LF, then the tail CR LF
;   n.OUT            veldra's output, read as it grows (a seek before each read)
;   n.PUL            the stub's pulse, written and closed every second: a
;                    stub that stops pulsing is gone, and the bridge ends
;                    its step
;   n.Jkk -> n.Kkk   Ctrl+End ('E') or Ctrl+Home ('H'), passed on
;   n.STA            the exit status, renamed in last by the bridge; for a
;                    status the bridge gave, the reason on a second line,
;                    shown in the fatal stop's form
;   n.ABN            left when the stub gives up, so that a bridge that
;                    was only held up ends the step at once
; A bridge whose heartbeat stands still for DEAD_TICKS is gone: the stub
; then says so in the fatal stop's form and ends with status 255.
; The heartbeat is rewritten in place: its number is taken only when two
; reads in a row agree, never from a read that met a write half-way. While
; the stub waits, the heartbeat names its exchange n (not yet claimed) or
; n + 1 (claimed): a heartbeat that names neither, twice in a row, is a
; bridge that does not know the step (one started on a bridge directory
; put in the place of the old), and the stub gives up at once.
;
; Waits are HLT until the BIOS tick changes: a busy loop would burn a whole
; host core for every waiting node. Only the first two ticks after the
; request, and after each piece of output, are polled without HLT, as the
; answer of a short step is due within milliseconds.
        cpu     8086
        org     100h

DEAD_TICKS      equ     182     ; 10 s without a heartbeat
BEAT_TICKS      equ     9       ; the heartbeat is read twice a second
PULSE_TICKS     equ     18      ; the stub's pulse, once a second
ANSWER_MAX      equ     160     ; the status file: the status, a reason
SPIN_TICKS      equ     2       ; ticks polled without HLT after a request or output
CHUNK           equ     512

start:
        ; Ctrl+C and Ctrl+Break never end a step half-way: INT 23h does
        ; nothing (DOS puts back the old vector from the PSP at exit).
        mov     ax, 2523h
        mov     dx, no_break
        int     21h
        push    cs
        pop     es

        call    find_bridge

        ; The heartbeat gives the exchange number.
.first_beat:
        call    read_alive
        jc      .no_beat
        mov     si, alive_buf
        mov     di, alive_prev
        mov     cx, 17
        rep     movsb
        call    read_alive
        jc      .no_beat
        mov     si, alive_buf
        mov     di, alive_prev
        mov     cx, 17
        repe    cmpsb
        je      .numbered
.no_beat:
        call    wait_tick
        inc     word [quiet]
        cmp     word [quiet], DEAD_TICKS
        jb      .first_beat
        jmp     not_answering
.numbered:
        mov     word [quiet], 0
        mov     si, alive_buf
        mov     di, number
        mov     cx, 8
        rep     movsb
        mov     si, alive_buf+9
        mov     di, last_beat
        mov     cx, 8
        rep     movsb

        call    build_request
        mov     si, ext_rqt
        mov     di, name1
        call    make_name
        mov     dx, name1
        xor     cx, cx
        mov     ah, 3Ch                 ; create
        int     21h
        jc      not_writable
        mov     bx, ax
        mov     dx, request
        mov     cx, [request_len]
        mov     ah, 40h
        int     21h
        jc      not_writable
        mov     ah, 3Eh
        int     21h
        mov     si, ext_req
        mov     di, name2
        call    make_name
        mov     dx, name1
        mov     di, name2
        mov     ah, 56h                 ; rename: the bridge sees it whole
        int     21h
        jc      not_writable
        mov     byte [requested], 1
        call    count_on

        ; A step's answer is due within milliseconds: the first ticks
        ; are polled without HLT, which would wait a whole tick (55 ms).
        mov     byte [spin], SPIN_TICKS
        call    tick_now
        mov     [last_tick], ax

; The exchange: output as it comes, keys passed on, the heartbeat watched,
; until the status is there.
wait_loop:
        call    pump_output
        jc      .no_output
        ; More may follow at once, and the status soon after.
        cmp     byte [spin], 0
        jne     wait_loop
        mov     byte [spin], 1
        jmp     wait_loop
.no_output:
        call    read_status
        jnc     done
        call    pass_keys
        call    pause
        jnc     wait_loop               ; polled again within the tick
        inc     word [pulse_count]
        cmp     word [pulse_count], PULSE_TICKS
        jb      .beat
        mov     word [pulse_count], 0
        call    pulse
.beat:
        inc     word [beat_count]
        cmp     word [beat_count], BEAT_TICKS
        jb      .quiet
        mov     word [beat_count], 0
        call    alive_changed
        jc      .moved
        cmp     byte [lost], 0
        jne     lost_step
        jmp     .quiet
.moved:
        mov     word [quiet], 0
        jmp     wait_loop
.quiet:
        inc     word [quiet]
        cmp     word [quiet], DEAD_TICKS
        jb      wait_loop
        jmp     not_answering

; The status is in: the output is whole before it, so read it to its end.
done:
.rest:
        call    pump_output
        jnc     .rest
        mov     bx, [out_handle]
        cmp     bx, -1
        je      .reason
        mov     ah, 3Eh
        int     21h
.reason:
        ; A status the bridge gave says why, in the fatal stop's form.
        mov     cx, [reason_len]
        jcxz    .exit
        mov     si, msg_crlf
        call    print_z
        mov     dx, [reason_at]
        mov     cx, [reason_len]
        mov     bx, 1
        mov     ah, 40h
        int     21h
        mov     si, msg_crlf
        call    print_z
.exit:
        mov     al, [status]
        mov     ah, 4Ch
        int     21h

not_answering:
        mov     si, msg_dead
        jmp     give_up
lost_step:
        mov     si, msg_lost
give_up:
        ; The mark: a bridge that was only held up ends the step at once.
        push    si
        cmp     byte [requested], 0
        je      .say
        mov     si, ext_abn
        xor     cx, cx
        call    put_file
.say:
        pop     si
        jmp     fatal
not_writable:
        mov     si, msg_write
fatal:
        call    print_z
        mov     si, prefix
        call    print_z
        mov     si, msg_crlf
        call    print_z
        mov     ax, 4CFFh
        int     21h

no_break:
        iret

; ---------------------------------------------------------------------------
; The bridge directory: the DOS variable VELDRA, else V:\, ending in '\'.
find_bridge:
        push    ds
        mov     ds, [cs:2Ch]
        xor     si, si
.entry:
        cmp     byte [si], 0
        je      .default
        mov     di, var_name
        mov     cx, var_len
        push    si
        repe    cmpsb
        je      .found
        pop     si
.skip:
        lodsb
        or      al, al
        jnz     .skip
        jmp     .entry
.found:
        add     sp, 2
        mov     di, prefix
        mov     cx, 60
.copy:
        lodsb
        or      al, al
        jz      .copied
        stosb
        loop    .copy
.copied:
        pop     ds
        cmp     di, prefix
        je      .use_default
        mov     al, [di-1]
        cmp     al, '\'
        je      .ends
        mov     al, '\'
        stosb
.ends:
        mov     byte [di], 0
        mov     [prefix_end], di
        ret
.default:
        pop     ds
.use_default:
        mov     di, prefix
        mov     si, default_prefix
        mov     cx, 4
        rep     movsb
        mov     word [prefix_end], prefix + 3
        ret

; name at DI: prefix, the exchange number, '.', the three letters at SI.
make_name:
        push    si
        mov     si, prefix
.p:     lodsb
        or      al, al
        jz      .n
        stosb
        jmp     .p
.n:     mov     si, number
        mov     cx, 8
        rep     movsb
        mov     al, '.'
        stosb
        pop     si
        movsb
        movsb
        movsb
        xor     al, al
        stosb
        ret

; The heartbeat's text into alive_buf; CF when there is none.
read_alive:
        mov     si, prefix
        mov     di, name1
.p:     lodsb
        or      al, al
        jz      .n
        stosb
        jmp     .p
.n:     mov     si, alive_name
        mov     cx, alive_name_len
        rep     movsb
        mov     dx, name1
        mov     ax, 3D00h
        int     21h
        jc      .none
        mov     bx, ax
        mov     dx, alive_buf
        mov     cx, 17
        mov     ah, 3Fh
        int     21h
        pushf
        push    ax
        mov     ah, 3Eh
        int     21h
        pop     ax
        popf
        jc      .none
        cmp     ax, 17
        jne     .none
        cmp     byte [alive_buf+8], ' '
        jne     .none
        clc
        ret
.none:
        stc
        ret

; CF when the heartbeat's count differs from the one seen last. `lost`
; is set when the heartbeat names neither this exchange nor the next, in
; two reads in a row.
alive_changed:
        call    read_alive
        jc      .same
        call    names_ours
        jnc     .ours
        call    read_alive
        jc      .same
        call    names_ours
        jnc     .ours
        mov     byte [lost], 1
        clc
        ret
.ours:
        mov     si, alive_buf+9
        mov     di, last_beat
        mov     cx, 8
        repe    cmpsb
        je      .same
        mov     si, alive_buf+9
        mov     di, last_beat
        mov     cx, 8
        rep     movsb
        stc
        ret
.same:
        clc
        ret

; CF when the heartbeat's number is neither `number` nor `next_number`.
names_ours:
        mov     si, alive_buf
        mov     di, number
        mov     cx, 8
        repe    cmpsb
        je      .ours
        mov     si, alive_buf
        mov     di, next_number
        mov     cx, 8
        repe    cmpsb
        je      .ours
        stc
        ret
.ours:  clc
        ret

; next_number: the exchange number plus one, in its eight hex digits.
count_on:
        mov     si, number
        mov     di, next_number
        mov     cx, 8
        rep     movsb
        mov     di, next_number+7
        mov     cx, 8
.digit: mov     al, [di]
        cmp     al, '9'
        je      .nine
        cmp     al, 'F'
        je      .carry
        inc     al
        mov     [di], al
        ret
.nine:  mov     byte [di], 'A'
        ret
.carry: mov     byte [di], '0'
        dec     di
        loop    .digit
        ret

; request: "D:\DIR" CR LF, the command tail, CR LF.
build_request:
        mov     di, request
        mov     ah, 19h
        int     21h
        add     al, 'A'
        stosb
        mov     al, ':'
        stosb
        mov     al, '\'
        stosb
        mov     si, di
        xor     dl, dl
        mov     ah, 47h
        int     21h
        mov     di, si
.d:     cmp     byte [di], 0
        je      .tail
        inc     di
        jmp     .d
.tail:  mov     ax, 0A0Dh
        stosw
        mov     si, 81h
        xor     ch, ch
        mov     cl, [80h]
        jcxz    .end
.t:     lodsb
        cmp     al, 0Dh
        je      .end
        stosb
        loop    .t
.end:   mov     ax, 0A0Dh
        stosw
        sub     di, request
        mov     [request_len], di
        ret

; Reads what veldra wrote since the last read and shows it; CF when
; nothing new was there.
pump_output:
        mov     bx, [out_handle]
        cmp     bx, -1
        jne     .open
        mov     si, ext_out
        mov     di, name1
        call    make_name
        mov     dx, name1
        mov     ax, 3D00h
        int     21h
        jc      .nothing
        mov     [out_handle], ax
        mov     bx, ax
.open:
        ; The host appends to the file: seek before each read, or DOSBox
        ; reads only what was there at the open.
        mov     cx, [out_pos+2]
        mov     dx, [out_pos]
        mov     ax, 4200h
        int     21h
        jc      .nothing
        mov     dx, chunk
        mov     cx, CHUNK
        mov     ah, 3Fh
        int     21h
        jc      .nothing
        or      ax, ax
        jz      .nothing
        add     [out_pos], ax
        adc     word [out_pos+2], 0
        mov     cx, ax
        mov     dx, chunk
        mov     bx, 1
        mov     ah, 40h
        int     21h
        clc
        ret
.nothing:
        stc
        ret

; The status, when the bridge has renamed it in: CF when not yet. Its
; digits give the status; a second line is the reason (reason_at, _len).
read_status:
        mov     si, ext_sta
        mov     di, name1
        call    make_name
        mov     dx, name1
        mov     ax, 3D00h
        int     21h
        jc      .not_yet
        mov     bx, ax
        mov     dx, answer
        mov     cx, ANSWER_MAX
        mov     ah, 3Fh
        int     21h
        pushf
        push    ax
        mov     ah, 3Eh
        int     21h
        pop     cx
        popf
        jc      .not_yet
        mov     si, answer
        xor     bl, bl
        jcxz    .fatal
.digit: lodsb
        dec     cx
        sub     al, '0'
        cmp     al, 9
        ja      .have
        mov     bh, al
        mov     al, 10
        mul     bl
        add     al, bh
        mov     bl, al
        or      cx, cx
        jnz     .digit
.have:  mov     [status], bl
        ; Past the status's CR LF, the reason runs to its own CR.
        jcxz    .done
        cmp     byte [si], 0Ah
        jne     .done
        inc     si
        dec     cx
        mov     [reason_at], si
.r:     jcxz    .done
        cmp     byte [si], 0Dh
        je      .done
        inc     si
        dec     cx
        inc     word [reason_len]
        jmp     .r
.done:  clc
        ret
.fatal: mov     byte [status], 255
        clc
        ret
.not_yet:
        stc
        ret

; The pulse: the bridge sees its close, and knows the stub is there.
pulse:
        mov     si, ext_pul
        mov     bp, pulse_byte
        mov     cx, 1
        jmp     put_file

; n.EXT (the three letters at SI) made anew, the CX bytes at BP written
; into it (none for CX 0), and closed.
put_file:
        push    cx
        mov     di, name1
        call    make_name
        mov     dx, name1
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        pop     cx
        jc      .done
        mov     bx, ax
        jcxz    .close
        mov     dx, bp
        mov     ah, 40h
        int     21h
.close: mov     ah, 3Eh
        int     21h
.done:  ret

; Ctrl+End and Ctrl+Home go on to veldra; other keys are dropped, so none
; is left over for the batch file.
pass_keys:
        mov     ah, 01h
        int     16h
        jz      .none
        xor     ah, ah
        int     16h
        cmp     al, 0
        je      .extended
        cmp     al, 0E0h
        jne     pass_keys
.extended:
        mov     bl, 'E'
        cmp     ah, 75h
        je      .pass
        mov     bl, 'H'
        cmp     ah, 77h
        jne     pass_keys
.pass:  mov     [key_text], bl
        mov     al, [key_count]
        inc     byte [key_count]
        mov     di, ext_key+1
        call    hex_byte
        mov     byte [ext_key], 'J'
        mov     si, ext_key
        mov     di, name1
        call    make_name
        mov     byte [ext_key], 'K'
        mov     si, ext_key
        mov     di, name2
        call    make_name
        mov     dx, name1
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      pass_keys
        mov     bx, ax
        mov     dx, key_text
        mov     cx, 1
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
        mov     dx, name1
        mov     di, name2
        mov     ah, 56h
        int     21h
        jmp     pass_keys
.none:  ret

; AL as two hex digits at DI.
hex_byte:
        push    ax
        mov     cl, 4
        shr     al, cl
        call    .digit
        pop     ax
        and     al, 0Fh
.digit: add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:   stosb
        ret

; CF when a tick has passed since the last. While `spin` counts ticks
; down it returns at once (a bounded poll, at most SPIN_TICKS ticks each
; time it is armed); else it sleeps with HLT until the tick changes.
pause:
        cmp     byte [spin], 0
        je      .halt
        call    tick_now
        cmp     ax, [last_tick]
        je      .same
        mov     [last_tick], ax
        dec     byte [spin]
        stc
        ret
.same:  clc
        ret
.halt:  call    wait_tick
        call    tick_now
        mov     [last_tick], ax
        stc
        ret

; The low word of the BIOS tick count in AX.
tick_now:
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     ax, [6Ch]
        pop     ds
        ret

; Sleeps until the BIOS tick changes (HLT wakes at each interrupt).
wait_tick:
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     ax, [6Ch]
.h:     sti
        hlt
        cmp     ax, [6Ch]
        je      .h
        pop     ds
        ret

; Prints the zero-ended text at SI.
print_z:
        mov     dx, si
.len:   lodsb
        or      al, al
        jnz     .len
        mov     cx, si
        dec     cx
        sub     cx, dx
        mov     bx, 1
        mov     ah, 40h
        int     21h
        ret

; ---------------------------------------------------------------------------
var_name        db      'VELDRA='
var_len         equ     $ - var_name
default_prefix  db      'V:\', 0
alive_name      db      'ALIVE.TXT', 0
alive_name_len  equ     $ - alive_name
ext_rqt         db      'RQT'
ext_req         db      'REQ'
ext_out         db      'OUT'
ext_sta         db      'STA'
ext_pul         db      'PUL'
ext_abn         db      'ABN'
ext_key         db      'K00'
msg_dead        db      13, 10, 'Service not answering -- ', 0
msg_lost        db      13, 10, 'Service lost the step -- ', 0
msg_write       db      13, 10, 'Path/File access error -- ', 0
msg_crlf        db      13, 10, 0
out_handle      dw      -1
out_pos         dw      0, 0
quiet           dw      0
beat_count      dw      0
status          db      255
key_count       db      0
requested       db      0
lost            db      0
pulse_byte      db      'P'
pulse_count     dw      0
reason_at       dw      0
reason_len      dw      0
key_text        db      0
spin            db      0
last_tick       dw      0
last_beat       db      '        '

section .bss
prefix_end      resw    1
prefix          resb    64
number          resb    8
next_number     resb    8
name1           resb    96
name2           resb    96
alive_buf       resb    18
alive_prev      resb    18
answer          resb    ANSWER_MAX
request_len     resw    1
request         resb    200
chunk           resb    CHUNK
