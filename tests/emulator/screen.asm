; SCREEN.COM - writes the text screen as it stands (80 x 25 character and
; attribute pairs from B800:0000) to SCREEN.BIN in the current directory,
; for the nights in the emulator: what a step's output looks like once the
; emulator's ANSI driver has drawn it. Status 1 when the file cannot be made.
        cpu     8086
        org     100h
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, name
        int     21h
        jc      .fail
        mov     bx, ax
        push    ds
        mov     ax, 0B800h
        mov     ds, ax
        xor     dx, dx
        mov     cx, 80 * 25 * 2
        mov     ah, 40h
        int     21h
        pop     ds
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h
.fail:  mov     ax, 4C01h
        int     21h
name:   db      'SCREEN.BIN', 0
