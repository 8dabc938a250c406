# A roster of `rows` applicants (awk -v rows=N -f bench/make_roster.awk): unique identity
# numbers with valid check characters, scores 0-100, both interview flags.
BEGIN {
    split("7 9 10 5 8 4 2 1 6 3 7 9 10 5 8 4 2", w, " "); checks = "10X98765432"
    print "姓名,身份证号码,笔试成绩,是否进面试,其他事项"
    for (i = 0; i < rows; i++) {
        id = sprintf("110105%08d%03d", 19900101 + int(i / 1000), i % 1000)
        s = 0; for (k = 1; k <= 17; k++) s += substr(id, k, 1) * w[k]
        id = id substr(checks, s % 11 + 1, 1)
        printf "张三,%s,%d,%s,无\n", id, i % 101, (i % 3 ? "否" : "是")
    }
}
