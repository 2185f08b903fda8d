; SLEEP.COM n - waits n seconds (one digit) with HLT, for the nights in
; the emulator: the maintenance of a test night, held past the secondary
; nodes' 2-second look at the event.
        cpu     8086
        org     100h
        mov     si, 81h
.skip:  lodsb
        cmp     al, ' '
        je      .skip
        sub     al, '0'
        cmp     al, 9
        jbe     .count
        xor     al, al
.count: mov     bl, 18
        mul     bl
        mov     cx, ax
        jcxz    .done
        mov     ax, 40h
        mov     es, ax
.tick:  mov     dx, [es:6Ch]
.hlt:   sti
        hlt
        cmp     dx, [es:6Ch]
        je      .hlt
        loop    .tick
.done:  mov     ax, 4C00h
        int     21h
