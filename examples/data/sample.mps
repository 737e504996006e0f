* A small production plan: three products sharing labour and machine time.
NAME          SAMPLE
OBJSENSE
    MAX
ROWS
 N  PROFIT
 L  LABOR
 L  MACHINE
 G  MINMIX
 E  BALANCE
COLUMNS
    CHAIRS    PROFIT             3.0   LABOR              1.0
    CHAIRS    MACHINE            2.0   MINMIX             1.0
    TABLES    PROFIT             5.0   LABOR              2.0
    TABLES    MACHINE            1.0   BALANCE            1.0
    DESKS     PROFIT             4.0   LABOR              1.5
    DESKS     MACHINE            2.5   MINMIX             1.0
    DESKS     BALANCE           -1.0
RHS
    RHS       LABOR             40.0   MACHINE           50.0
    RHS       MINMIX             5.0   BALANCE            2.0
BOUNDS
 UP BND       TABLES            15.0
 LO BND       DESKS              1.0
ENDATA
