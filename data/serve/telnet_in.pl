# make serve's telnet input filter: the caller's bytes (stdin) to the door's pty (stdout), telnet
# commands taken out and answered on descriptor 3, IAC IAC made one 0xFF, and Enter (CR LF or
# CR NUL) made the one CR a serial caller sends.
use strict;
use warnings;

binmode STDIN;
binmode STDOUT;
open(my $reply, '>&=', 3) or die "no descriptor 3: $!";
binmode $reply;

# Options this side agreed to (sent by session.sh): the client's answers need no reply.
my %ours = (0 => 1, 1 => 1, 3 => 1);
my ($state, $verb, $cr) = (0, 0, 0);
while (sysread(STDIN, my $in, 4096)) {
    my ($out, $answer) = ('', '');
    for my $c (unpack('C*', $in)) {
        if ($state == 0) {
            if ($c == 255) { $state = 1; next }
            if ($cr && ($c == 10 || $c == 0)) { $cr = 0; next }
            $cr = $c == 13;
            $out .= chr($c);
        } elsif ($state == 1) {
            if ($c == 255) { $out .= chr(255); $cr = 0; $state = 0 }
            elsif ($c >= 251) { $verb = $c; $state = 2 }
            elsif ($c == 250) { $state = 3 }
            else { $state = 0 }
        } elsif ($state == 2) {
            # WILL/DO of an option we do not have is refused; answers to ours are taken silently.
            if (!$ours{$c}) {
                $answer .= pack('C3', 255, 254, $c) if $verb == 251;   # WILL -> DONT
                $answer .= pack('C3', 255, 252, $c) if $verb == 253;   # DO -> WONT
            }
            $state = 0;
        } elsif ($state == 3) {
            $state = 4 if $c == 255;
        } else {
            $state = $c == 240 ? 0 : 3;
        }
    }
    syswrite($reply, $answer) if length $answer;
    while (length $out) {
        my $n = syswrite(STDOUT, $out) // exit 0;
        substr($out, 0, $n) = '';
    }
}
